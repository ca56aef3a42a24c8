/*
 * Reads the server's TOML file into a TConfig and answers lookups on its users and groups.
 * LoadConfig checks ranges and references while it reads and throws on the first problem, so the
 * lookups can rely on lower-cased addresses and on groups that exist. Groups are loaded ahead of
 * users because each user's group names are checked against them.
 */
#include "config.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include <toml++/toml.h>

namespace pttserver {

namespace {

// An absent key gives an empty list, but a value of another type throws, and a single item that is
// not a string rejects the whole list.
std::vector<std::string> Strings(const toml::node_view<const toml::node>& aNode,
                                 const std::string& aWhere)
{
    std::vector<std::string> out;
    if (!aNode)
        return out;
    const toml::array* array = aNode.as_array();
    if (array == nullptr)
        throw std::runtime_error(aWhere + ": not a list of strings");
    for (const toml::node& item : *array) {
        const auto text = item.value<std::string>();
        if (!text)
            throw std::runtime_error(aWhere + ": not a list of strings");
        out.push_back(*text);
    }
    return out;
}

// An absent key, a value that is not a string and an empty string all end in the same error.
std::string Required(const toml::table& aTable, const char* aKey, const std::string& aWhere)
{
    const auto value = aTable[aKey].value<std::string>();
    if (!value || value->empty())
        throw std::runtime_error(aWhere + ": '" + aKey + "' missing");
    return *value;
}

// Keeps the order of first appearance and also drops repeats within aMore: a, b joined with b, c,
// c gives a, b, c.
void AddUnique(std::vector<std::string>& aList, const std::vector<std::string>& aMore)
{
    for (const std::string& item : aMore) {
        if (std::find(aList.begin(), aList.end(), item) == aList.end())
            aList.push_back(item);
    }
}

} // namespace

// Changes only the bytes A to Z, whatever the locale, so the multi-byte characters of UTF-8 text
// come through intact. 'A' is 65 and becomes 97, 'a'.
std::string LowerAscii(std::string aText)
{
    std::transform(aText.begin(), aText.end(), aText.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); });
    return aText;
}

// Accepts any ASCII case, as the map's keys are lower-cased on loading. The pointer leads into
// iUsers and is good only while that entry lives; null means an unknown address.
const TUser* TConfig::FindUser(const std::string& aAddress) const
{
    const auto user = iUsers.find(LowerAscii(aAddress));
    return user != iUsers.end() ? &user->second : nullptr;
}

std::vector<std::string> TConfig::PermissionsOf(const TUser& aUser) const
{
    std::vector<std::string> permissions;
    // at() would throw for an unknown group, but LoadConfig has refused users who name one. Group
    // permissions come first, in the order of the user's groups.
    for (const std::string& group : aUser.iGroups)
        AddUnique(permissions, iGroups.at(group).iPermissions);
    AddUnique(permissions, aUser.iPermissions);
    return permissions;
}

// Walks the whole user map, so contacts come in address order, and one who shares several groups
// with aUser is still listed once. The pointers lead into iUsers.
std::vector<const TUser*> TConfig::ContactUsersOf(const TUser& aUser) const
{
    std::vector<const TUser*> contacts;
    for (const auto& [address, other] : iUsers) {
        if (address == aUser.iAddress)
            continue;
        const bool shares = std::any_of(other.iGroups.begin(), other.iGroups.end(),
                                        [&](const std::string& group) {
                                            return std::find(aUser.iGroups.begin(),
                                                             aUser.iGroups.end(),
                                                             group) != aUser.iGroups.end();
                                        });
        if (shares)
            contacts.push_back(&other);
    }
    return contacts;
}

TConfig LoadConfig(const std::filesystem::path& aFile)
{
    const std::string where = aFile.string();
    toml::table root;
    try {
        root = toml::parse_file(where);
    } catch (const toml::parse_error& error) {
        throw std::runtime_error(where + ": " + std::string(error.description()));
    }
    // Joining an absolute path to base yields the absolute path itself, so such entries are taken
    // as written.
    const std::filesystem::path base = aFile.parent_path();
    TConfig config;
    const toml::table* server = root["server"].as_table();
    if (server == nullptr)
        throw std::runtime_error(where + ": no [server] table");
    config.iListen = (*server)["listen"].value_or(config.iListen);
    const auto port = (*server)["port"].value_or(std::int64_t(0));
    // Checked while still signed and 64 bits wide: -1 cast to unsigned first would turn into a
    // huge number. A missing port stays 0.
    if (port < 0 || port > 65535)
        throw std::runtime_error(where + ": port out of range");
    config.iPort = unsigned(port);
    // hardware_concurrency may return 0 when the count is unknown; at least 1 keeps the upper
    // bound of the clamp from falling below its lower one.
    const auto cores = std::max(1u, std::thread::hardware_concurrency());
    const auto threads = (*server)["threads"].value_or(std::int64_t(2));
    // Out-of-range thread counts are adjusted rather than refused: on 4 cores 16 becomes 4 and 0
    // becomes 1. The default of 2 becomes 1 on a single core.
    config.iThreads = unsigned(std::clamp<std::int64_t>(threads, 1, cores));
    const auto frameSeconds = (*server)["frame_seconds"].value_or(std::int64_t(30));
    // From one second to one hour; unlike the thread count, a value outside stops the loading.
    if (frameSeconds < 1 || frameSeconds > 3600)
        throw std::runtime_error(where + ": frame_seconds out of range");
    config.iFrameSeconds = unsigned(frameSeconds);
    const auto resumeSeconds = (*server)["resume_seconds"].value_or(std::int64_t(300));
    // At most 86400 seconds, which is one day.
    if (resumeSeconds < 1 || resumeSeconds > 86400)
        throw std::runtime_error(where + ": resume_seconds out of range");
    config.iResumeSeconds = unsigned(resumeSeconds);
    config.iCertificate = base / Required(*server, "certificate", where);
    config.iKey = base / Required(*server, "key", where);
    config.iAuthority = base / Required(*server, "authority", where);
    config.iData = base / Required(*server, "data", where);
    // Optional, unlike the four paths above: without the key the path stays empty.
    if (const auto key = (*server)["authority_key"].value<std::string>())
        config.iAuthorityKey = base / *key;
    // An absent or empty list leaves the default protocol versions in place.
    if (auto protocols = Strings((*server)["protocols"], where + ": protocols"); !protocols.empty())
        config.iProtocols = std::move(protocols);
    config.iPathCheck = (*server)["path_check"].value_or(config.iPathCheck);
    const std::string method = (*server)["login_method"].value_or(std::string("password"));
    if (method != "password" && method != "certificate")
        throw std::runtime_error(where + ": login_method is password or certificate");
    config.iCertificateFirst = method == "certificate";

    if (const toml::array* groups = root["group"].as_array()) {
        for (const toml::node& node : *groups) {
            const toml::table* table = node.as_table();
            if (table == nullptr)
                throw std::runtime_error(where + ": [[group]] is not a table");
            TGroup group;
            group.iAddress = LowerAscii(Required(*table, "address", where + ": group"));
            group.iName = (*table)["name"].value_or(group.iAddress);
            group.iPermissions = Strings((*table)["permissions"], where + ": group permissions");
            // A group given twice keeps its later table, while a repeated user is an error.
            // std::move is only a cast here, so the address is still whole when it serves as the
            // key.
            config.iGroups[group.iAddress] = std::move(group);
        }
    }
    if (const toml::array* users = root["user"].as_array()) {
        for (const toml::node& node : *users) {
            const toml::table* table = node.as_table();
            if (table == nullptr)
                throw std::runtime_error(where + ": [[user]] is not a table");
            TUser user;
            user.iAddress = LowerAscii(Required(*table, "address", where + ": user"));
            user.iName = (*table)["name"].value_or(user.iAddress);
            for (std::string& group : Strings((*table)["groups"], where + ": user groups")) {
                // Lower-cased like the keys of iGroups, or a name written in capitals would not be
                // found.
                group = LowerAscii(group);
                if (config.iGroups.count(group) == 0)
                    throw std::runtime_error(where + ": user " + user.iAddress +
                                             " names the unknown group " + group);
                user.iGroups.push_back(group);
            }
            user.iPermissions = Strings((*table)["permissions"], where + ": user permissions");
            user.iScram = (*table)["scram"].value_or(std::string());
            user.iCertificateLogin = (*table)["certificate_login"].value_or(false);
            if (const auto certificate = (*table)["certificate"].value<std::string>())
                user.iCertificate = base / *certificate;
            // emplace leaves an existing entry alone and reports false, which reveals the repeated
            // address. It gets a copy of user, so the address is still there for the message.
            if (!config.iUsers.emplace(user.iAddress, user).second)
                throw std::runtime_error(where + ": user " + user.iAddress + " given twice");
        }
    }
    return config;
}

} // namespace pttserver
