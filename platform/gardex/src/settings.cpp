/*
 * Reads the XML document through expat callbacks and collects the library paths into two lists, in
 * document order. One TParseState is handed to the handlers as expat's user data: each accepted
 * start tag pushes its name on the path, the end tag pops it, and the whole path decides which
 * list an element feeds. Handlers only set flags and stop the parser; ParseSettingsL turns the
 * flags into leaves after XML_Parse has returned.
 */
#include "settings.h"

#include <expat.h>

#include <cstring>
#include <memory>

#include "gardex/errors.h"
#include "kvcommon/leave.h"

namespace {

// Far deeper than the document ever nests; bounds the path kept.
constexpr std::size_t KMaxDepth = 64;

struct TParseState
{
    // Borrowed from the owning pointer in ParseSettingsL; the handlers need it to stop the parse.
    XML_Parser iParser;
    TCryptoSettings iSettings;
    // Element names from the root down to the current element.
    std::vector<std::string> iPath;
    bool iFailed = false;
    // An allocation failed inside a handler; turned into a leave once expat
    // has returned.
    bool iNoMemory = false;
};

void Fail(TParseState& aState)
{
    aState.iFailed = true;
    // XML_FALSE makes the stop final, so XML_Parse returns an error. The running handler is not
    // interrupted, so callers must return by themselves.
    XML_StopParser(aState.iParser, XML_FALSE);
}

const char* Attribute(const XML_Char** aAttributes, const char* aName)
{
    // Expat passes names and values alternately, closed by a null name, hence the step of two.
    for (; aAttributes[0] != nullptr; aAttributes += 2) {
        if (std::strcmp(aAttributes[0], aName) == 0)
            return aAttributes[1];
    }
    return nullptr;
}

bool PathIs(const std::vector<std::string>& aPath, std::initializer_list<const char*> aNames)
{
    // Equal lengths keep the iterator below in range, and an element of the same name at another
    // depth does not match.
    if (aPath.size() != aNames.size())
        return false;
    auto it = aPath.begin();
    for (const char* name : aNames) {
        if (*it++ != name)
            return false;
    }
    return true;
}

void TakeLibrary(TParseState& aState, std::vector<std::string>& aList, const XML_Char** aAttributes)
{
    const char* path = Attribute(aAttributes, "LibraryPath");
    if (path == nullptr) {
        Fail(aState);
        return;
    }
    aList.emplace_back(path);
}

void StartElement(void* aUser, const XML_Char* aName, const XML_Char** aAttributes)
{
    auto& state = *static_cast<TParseState*>(aUser);
    auto& path = state.iPath;
    // An empty path means this is the root. The depth is tested before the push, so the path holds
    // at most 64 names and a 65th level is refused.
    if ((path.empty() && std::strcmp(aName, "Settings") != 0) || path.size() >= KMaxDepth) {
        Fail(state);
        return;
    }
    try {
        path.emplace_back(aName);
        if (PathIs(path, {"Settings", "CryptographySettings", "DependencyMapping", "Library"}))
            TakeLibrary(state, state.iSettings.iDependencies, aAttributes);
        else if (PathIs(path, {"Settings", "CryptographySettings", "CryptoLibraryMapping",
                               "CryptoLibrary"}))
            TakeLibrary(state, state.iSettings.iCryptoLibraries, aAttributes);
    } catch (const std::bad_alloc&) {
        // The exception must not unwind through expat's C code, so it ends here as a flag.
        state.iNoMemory = true;
        Fail(state);
    }
}

void EndElement(void* aUser, const XML_Char*)
{
    auto& state = *static_cast<TParseState*>(aUser);
    // After a stop expat may still report the end of a refused element.
    if (!state.iFailed)
        state.iPath.pop_back();
}

// The document needs no DTD; refusing one keeps entity expansion out.
void StartDoctype(void* aUser, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    Fail(*static_cast<TParseState*>(aUser));
}

struct TFreeParser
{
    void operator()(XML_ParserStruct* aParser) const noexcept { XML_ParserFree(aParser); }
};

} // namespace

TCryptoSettings ParseSettingsL(const TUint8* aDocument, TInt aLength)
{
    if (aDocument == nullptr || aLength < 1)
        User::Leave(KErrHostSettingsMalformed);
    // Only one zero is dropped. A document that is just a zero byte becomes empty, which expat
    // refuses for having no root element.
    if (aDocument[aLength - 1] == 0)
        --aLength;

    // The encoding named here overrides one declared in the document.
    std::unique_ptr<XML_ParserStruct, TFreeParser> parser(XML_ParserCreate("UTF-8"));
    if (!parser)
        User::LeaveNoMemory();
    TParseState state{parser.get(), {}, {}};
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(parser.get(), StartElement, EndElement);
    XML_SetStartDoctypeDeclHandler(parser.get(), StartDoctype);

    const XML_Status status =
        XML_Parse(parser.get(), reinterpret_cast<const char*>(aDocument), aLength, XML_TRUE);
    // Tested before the general failure, because a failed allocation in a handler also sets
    // iFailed and would otherwise be reported as a malformed document.
    if (state.iNoMemory || XML_GetErrorCode(parser.get()) == XML_ERROR_NO_MEMORY)
        User::LeaveNoMemory();
    if (status != XML_STATUS_OK || state.iFailed)
        User::Leave(KErrHostSettingsMalformed);
    return std::move(state.iSettings);
}
