// A shared object that is not a crypto module: it has no GetCryptoObjectL.
extern "C" int NotACryptoModule()
{
    return 1;
}
