// Round trips of real certificates, CRLs and keys made with the openssl tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "allocfail.h"
#include "asn1testutil.h"
#include "kvcommon/asn1parser.h"

namespace {

using namespace asn1test;
using Held = THeldPtr<CASN1Prvok>;

// The names must match the files that the setup script writes into the directory.
const char* const KFiles[] = {"rsa.der", "ec.der", "crl.der", "rsa.key.der", "ec.key.der"};

// The inputs are generated once for the whole suite, since making an RSA key is slow, and the
// tests read them without changing them. Read fetches the octets, while OpenSslStructure and Walk
// produce the same line format from the openssl tool and from our own tree, so that two plain
// vectors can be compared.
class ASN1OpenSsl : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/asn1-openssl-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // Set before the script runs, so that TearDownTestSuite can remove the directory even if
        // the script fails.
        iDir = pattern;
        // A CA with an RSA key and extensions, an EC certificate that the CA
        // then revokes, the CRL listing it, and both keys.
        const std::string script =
            "set -e; cd " + iDir + "; exec 2>/dev/null\n"
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.pem -days 30"
            " -subj '/CN=Test CA/O=Example/C=SI' -addext 'subjectAltName=DNS:ca.example'\n"
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
            " -keyout ec.key -out ec.pem -days 30 -subj '/CN=Device/O=Example'\n"
            "touch index.txt; echo 01 > crlnumber\n"
            "printf '[ca]\\ndefault_ca=d\\n[d]\\ndatabase=index.txt\\ncrlnumber=crlnumber\\n"
            "default_md=sha256\\ndefault_crl_days=30\\n' > ca.cnf\n"
            "openssl ca -revoke ec.pem -keyfile rsa.key -cert rsa.pem -config ca.cnf\n"
            "openssl ca -gencrl -keyfile rsa.key -cert rsa.pem -out crl.pem -config ca.cnf\n"
            "for f in rsa ec; do openssl x509 -in $f.pem -outform DER -out $f.der;"
            " openssl pkey -in $f.key -outform DER -out $f.key.der; done\n"
            "openssl crl -in crl.pem -outform DER -out crl.der\n";
        // Because of set -e the shell stops with a non-zero status at the first command that
        // fails. Error output is discarded, so this status is the one sign of a failure, such as a
        // missing openssl tool.
        ASSERT_EQ(std::system(script.c_str()), 0);
    }

    static void TearDownTestSuite()
    {
        // The name stays empty when no directory was made, and then there is nothing to remove.
        if (!iDir.empty())
            std::system(("rm -rf " + iDir).c_str());
    }

    // A file that cannot be opened gives an empty result and no error, so a caller has to check
    // the size or the decoded tree.
    static Bytes Read(const std::string& aName)
    {
        std::ifstream file(iDir + "/" + aName, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    // "offset depth header-length length cons|prim" per element, as the
    // openssl tool lists them.
    static std::vector<std::string> OpenSslStructure(const std::string& aName)
    {
        const std::string command = "openssl asn1parse -inform DER -in " + iDir + "/" + aName;
        std::FILE* pipe = popen(command.c_str(), "r");
        std::vector<std::string> lines;
        // An empty list stands for failure here; the caller asserts that the list is not empty
        // before comparing.
        if (pipe == nullptr)
            return lines;
        // A line such as "4:d=1  hl=2 l=   3 prim: INTEGER" becomes "4 1 2 3 prim". Lines of
        // another shape are skipped.
        const std::regex line(R"(^\s*(\d+):d=(\d+)\s+hl=(\d+)\s+l=\s*(\d+)\s+(cons|prim):)");
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            std::cmatch match;
            if (std::regex_search(buffer, match, line))
                lines.push_back(match[1].str() + " " + match[2].str() + " " + match[3].str() + " " +
                                match[4].str() + " " + match[5].str());
        }
        pclose(pipe);
        return lines;
    }

    // Lists the element before its children, which is the order the openssl tool prints. Asking
    // for children also decodes the levels of a lazily decoded tree on the way down.
    static void Walk(CASN1Prvok& aElement, TInt aOffset, TInt aDepth,
                     std::vector<std::string>& aLines)
    {
        // DER has no end-of-contents octets, so the difference is exactly the identifier and
        // length octets.
        const TInt header = aElement.DecodedLength() - aElement.ContentLength();
        aLines.push_back(std::to_string(aOffset) + " " + std::to_string(aDepth) + " " +
                         std::to_string(header) + " " + std::to_string(aElement.ContentLength()) +
                         (aElement.IsConstructed() ? " cons" : " prim"));
        // The first child starts right after the header, and each further one starts after the
        // full length of the child before it.
        TInt offset = aOffset + header;
        for (TInt i = 0; i < aElement.ChildCount(); ++i) {
            TInt error = 0;
            CASN1Prvok* child = aElement.Child(i, error);
            Walk(*child, offset, aDepth + 1, aLines);
            offset += child->DecodedLength();
        }
    }

    // Shared by the static helpers and all tests of the suite; empty until mkdtemp has succeeded.
    static inline std::string iDir;
};

TEST_F(ASN1OpenSsl, RoundTripsByteForByte)
{
    for (const char* name : KFiles) {
        const Bytes der = Read(name);
        // Stops on a missing or cut-off file, which Read reports just by returning few octets or
        // none.
        ASSERT_GT(der.size(), 64u) << name;
        // Deep decoding builds all levels at once and lazy decoding leaves them for later; both
        // must encode back to the input.
        for (TBool deep : {true, false}) {
            Held tree(CASN1Parser::DecodeL(der.data(), TInt(der.size()), deep));
            ASSERT_NE(tree, nullptr) << name;
            EXPECT_EQ(Encoding(*tree), der) << name << " deep " << deep;
        }
        // Strict decoding accepts what openssl writes.
        THeldPtr<CASN1Parser> parser(CASN1Parser::NewL());
        parser->SetStrict(1);
        EXPECT_TRUE(parser->ParseL(der.data(), TInt(der.size()), true, true)) << name;
        // The parser keeps its root, so the test works on a separately owned clone, which must
        // still match the original octets.
        Held copy(parser->Root()->CloneL());
        ASSERT_NE(copy, nullptr);
        EXPECT_TRUE(CASN1Prvok::CompareEncodedL(copy.get(), der.data(), TInt(der.size()), 1));
    }
}

TEST_F(ASN1OpenSsl, StructureMatchesTheOpenSslListing)
{
    for (const char* name : {"rsa.der", "crl.der", "ec.key.der"}) {
        const Bytes der = Read(name);
        // Decoded lazily on purpose, so that the listing also checks the offsets and lengths of
        // levels that are decoded while Walk goes down.
        Held tree(CASN1Parser::DecodeL(der.data(), TInt(der.size()), false));
        ASSERT_NE(tree, nullptr);
        std::vector<std::string> ours;
        Walk(*tree, 0, 0, ours);
        const std::vector<std::string> theirs = OpenSslStructure(name);
        ASSERT_FALSE(theirs.empty());
        EXPECT_EQ(ours, theirs) << name;
    }
}

TEST_F(ASN1OpenSsl, CertificateCodingUnderAllocationFailures)
{
    const Bytes der = Read("rsa.der");
    kvtest::RunWithAllocFailures([&] {
        Held tree(CASN1Parser::DecodeL(der.data(), TInt(der.size()), true));
        ASSERT_NE(tree, nullptr);
    });

    // Built outside the failure runs, so that below the failures hit the encoding and the cloning
    // and not the decoding.
    Held tree(CASN1Parser::DecodeL(der.data(), TInt(der.size()), true));
    ASSERT_NE(tree, nullptr);
    // Encoding must not disturb the tree: after a failed attempt it still has to give the original
    // octets.
    kvtest::RunWithAllocFailures([&] { THeldPtr<CBufData> encoded(tree->EncodeL()); },
                                 [&] { EXPECT_EQ(Encoding(*tree), der); });
    kvtest::RunWithAllocFailures([&] { Held copy(tree->CloneL()); });

    // Walking a deep tree makes its levels below the root's children: a lack
    // of memory on the way shows as that code and leaks nothing.
    std::function<void(CASN1Prvok&)> walk = [&](CASN1Prvok& aElement) {
        CQelList* children = aElement.ChildrenL();
        // A primitive element has no list, so null counts as zero children and ends the recursion.
        const TInt count = children != nullptr ? children->Count() : 0;
        for (TInt i = 0; i < count; ++i)
            walk(*aElement.Child(i));
    };
    kvtest::RunWithAllocFailures([&] {
        Held walked(CASN1Parser::DecodeL(der.data(), TInt(der.size()), true));
        ASSERT_NE(walked, nullptr);
        walk(*walked);
        EXPECT_EQ(Encoding(*walked), der);
    });

    // Listing a level already made takes memory as well; a lack of it
    // leaves the level as it was.
    Held made(CASN1Parser::DecodeL(der.data(), TInt(der.size()), true));
    CASN1Prvok* madeBody = made->Child(0);
    ASSERT_NE(madeBody, nullptr);
    std::vector<CASN1Prvok*> fields;
    // Collected through Child and not ChildrenL, so that the level exists but has not been listed
    // when the failure runs begin.
    for (TInt i = 0; i < madeBody->ChildCount(); ++i)
        fields.push_back(madeBody->Child(i));
    kvtest::RunWithAllocFailures([&] { madeBody->ChildrenL(); },
                                 [&] {
                                     ASSERT_EQ(madeBody->ChildCount(), TInt(fields.size()));
                                     for (TInt i = 0; i < TInt(fields.size()); ++i) {
                                         EXPECT_EQ(madeBody->Child(i), fields[i]);
                                         EXPECT_EQ(fields[i]->Parent(), madeBody);
                                         // A null next node shows that the failed listing left no
                                         // element half linked to its neighbour.
                                         EXPECT_EQ(fields[i]->NextNode(), nullptr);
                                     }
                                 });
    EXPECT_EQ(madeBody->ChildrenL()->AtNoMove(1), fields[1]);
    EXPECT_EQ(Encoding(*made), der);

    // Lazy decoding of one level more, failing part way, leaves the level
    // undecoded and whole.
    Held lazy(CASN1Parser::DecodeL(der.data(), TInt(der.size()), false));
    TInt error = 0;
    CASN1Prvok* body = lazy->Child(0, error);
    ASSERT_NE(body, nullptr);
    // While the body is undecoded its value is the raw content. If a failed attempt had dropped or
    // shortened that value, the length would differ.
    const TInt raw = body->ValueLength();
    kvtest::RunWithAllocFailures([&] { body->ChildrenL(); },
                                 [&] { EXPECT_EQ(body->ValueLength(), raw); });
    // A certificate body has at least six fields: serial number, signature algorithm, issuer,
    // validity, subject and public key. Finding them shows that the level can still be decoded
    // after the failures.
    EXPECT_GT(body->ChildCount(), 5);
    EXPECT_EQ(Encoding(*lazy), der);
}

} // namespace
