// An output that can drop everything written to it, for a deciphering
// stream that finds its input cut or changed.
#pragma once

class MDiscardableOutput
{
public:
    virtual void Discard() noexcept = 0;

protected:
    ~MDiscardableOutput() = default;
};
