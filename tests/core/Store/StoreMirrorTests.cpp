/*
 * Tests for StoreMirror, which checks a Store domain entry, stores it in the mirror file under
 * device/store/mirror and builds the StoreClient from it. validate trims and lowercases an
 * accepted domain, maps a blank entry to the official domain, and returns nullopt for anything
 * else. makeClient prefers a valid mirror file, then the MORVEX_STORE_API variable, then the
 * official API. save writes only the normalized domain and throws TransportError with code badURL
 * on an invalid entry, leaving the old file as it was.
 */
#include "MorvexCore/Store/StoreMirror.h"
#include "MorvexCore/System/TransportError.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

using namespace morvex;
using morvex::test::readFile;
using morvex::test::TemporaryFolder;
using morvex::test::writeFile;

TEST(StoreMirror, Validate) {
    // A 63-byte label is accepted and a 64-byte one (label63 + "a") is refused, so this is the
    // longest label validate allows.
    const std::string label63(63, 'a');
    // 3 labels of 63, one of 61, and 3 dots: 253 bytes.
    const std::string longest =
        label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    // A nullopt result means validate refuses the entry.
    struct Case {
        std::string entry;
        std::optional<std::string> result;
    };
    const Case cases[] = {
        {"  Mirror.Example.ORG \n", "mirror.example.org"},
        {" \t\n ", "morvex.io"},
        {"", "morvex.io"},
        {"localhost", std::nullopt},
        {"example.org.", std::nullopt},
        {".example.org", std::nullopt},
        {"https://example.org", std::nullopt},
        {"example.org:8443", std::nullopt},
        {"example.org/api", std::nullopt},
        {"my_mirror.example.org", std::nullopt},
        {label63 + ".org", label63 + ".org"},
        {label63 + "a.org", std::nullopt},
        {"-mirror.example.org", std::nullopt},
        {"mirror-.example.org", std::nullopt},
        {"a..b.org", std::nullopt},
        {"192.168.1.20", std::nullopt},
        {"example.123", std::nullopt},
        {"example.a1", "example.a1"},
        {"xn--bcher-kva.example", "xn--bcher-kva.example"},
        {"bücher.example", std::nullopt},
        {longest, longest},
        {longest + "b", std::nullopt},
    };
    // Streaming the entry into the failure message shows which case failed, since the cases run in
    // one loop.
    for (const Case& c : cases)
        EXPECT_EQ(StoreMirror::validate(c.entry), c.result) << c.entry;
    // Confirms the arithmetic in the comment above, so that longest + "b" really tests 254 bytes,
    // one past the limit.
    EXPECT_EQ(longest.size(), 253u);
}

TEST(StoreMirror, ChoosesTheStore) {
    // The platform must reach the client unchanged whichever API is chosen, as the check at the
    // end of the loop asserts.
    const Platform platform{{"t1", "t2"}, "lite"};
    const DataRoot::Environment withVariable = {{"MORVEX_STORE_API", "http://localhost:9000/api"}};
    struct Case {
        const char* name;
        std::optional<std::string> file;
        DataRoot::Environment environment;
        std::string api;
    };
    const Case cases[] = {
        {"no file, no variable", std::nullopt, {}, "https://morvex.io/api"},
        {"no file, variable", std::nullopt, withVariable, "http://localhost:9000/api"},
        {"file wins over the variable", "mirror.example.org", withVariable,
         "https://mirror.example.org/api"},
        {"file with blanks and capitals", " Mirror.Example.org\n", withVariable,
         "https://mirror.example.org/api"},
        {"empty file is the official Store", "", withVariable, "https://morvex.io/api"},
        {"invalid file falls back", "not a domain", withVariable, "http://localhost:9000/api"},
        {"file that is not UTF-8 falls back", "mirror.example.org\xff", withVariable,
         "http://localhost:9000/api"},
        {"domain with many blank lines after it", "mirror.example.org" + std::string(2000, '\n'),
         withVariable, "https://mirror.example.org/api"},
        // Judged on the whole text, not on a first piece that looks right.
        {"domain with more text far behind it",
         "mirror.example.org" + std::string(2000, ' ') + "evil.example", withVariable,
         "http://localhost:9000/api"},
    };
    for (const Case& c : cases) {
        // A fresh folder for each case keeps one case's mirror file from reaching the next.
        TemporaryFolder folder;
        // The mirror is built before any file is written, so makeClient must read the file when it
        // is called, not at construction.
        const StoreMirror mirror{DataRoot(folder.path())};
        if (c.file) {
            // The directory is made only when a file is wanted, so the "no file" cases have no
            // device/store folder at all.
            std::filesystem::create_directories(folder / "device/store");
            writeFile(folder / "device/store/mirror", *c.file);
        }
        const StoreClient client = mirror.makeClient(platform, c.environment);
        EXPECT_EQ(client.api, c.api) << c.name;
        EXPECT_EQ(client.platform, platform) << c.name;
    }
}

TEST(StoreMirror, Save) {
    TemporaryFolder folder;
    const StoreMirror mirror{DataRoot(folder.path())};
    EXPECT_EQ(mirror.file(), folder / "device/store/mirror");

    // The stored text is the normalized domain, with no surrounding blanks and no trailing
    // newline.
    mirror.save("  Mirror.Example.org ");
    EXPECT_EQ(readFile(mirror.file()), "mirror.example.org");

    try {
        mirror.save("http://bad");
        FAIL() << "no error";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.code(), TransportError::Code::badURL);
    }
    // The refused save left the earlier domain in place.
    EXPECT_EQ(readFile(mirror.file()), "mirror.example.org");

    // An empty entry writes the official domain explicitly, so the file now wins over a variable
    // that points elsewhere.
    mirror.save("");
    EXPECT_EQ(readFile(mirror.file()), "morvex.io");
    EXPECT_EQ(
        mirror.makeClient(Platform::current(), {{"MORVEX_STORE_API", "https://x.example/api"}}).api,
        "https://morvex.io/api");
}
