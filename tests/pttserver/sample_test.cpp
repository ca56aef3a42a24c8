// The sample configuration runs as the README tells: its authority made by
// the script beside it, the server started on it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

TEST(SampleConfiguration, StartsTheServerWithTheAuthorityItsScriptMakes)
{
    char pattern[] = "/tmp/pttserver-sample-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    std::filesystem::copy_file(PTTSERVER_SAMPLE_DIR "/pttserver.toml", dir / "pttserver.toml");
    // Any free port instead of the sample's own.
    std::stringstream text;
    text << std::ifstream(dir / "pttserver.toml").rdbuf();
    std::string config = text.str();
    const std::size_t port = config.find("port = 5061");
    ASSERT_NE(port, std::string::npos);
    config.replace(port, 11, "port = 0");
    std::ofstream(dir / "pttserver.toml") << config;

    const std::string script = std::string(PTTSERVER_SAMPLE_DIR "/make-authority.sh ") +
                               (dir / "pki").string() +
                               " alice@localhost bob@localhost carol@localhost";
    ASSERT_EQ(std::system(script.c_str()), 0);
    // A server that read its configuration serves until the time-out ends
    // it; a configuration it refuses ends it at once with status 1.
    const std::string server = "cd " + dir.string() + " && timeout 2 " PTTSERVER_PROGRAM
                               " pttserver.toml > /dev/null 2> error.txt";
    const int status = std::system(server.c_str());
    std::stringstream error;
    error << std::ifstream(dir / "error.txt").rdbuf();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 124) << error.str();
    std::filesystem::remove_all(dir);
}

} // namespace
