// Block maps: what the publisher's tool writes is what the player's program
// reads, and every other text is refused with its reason.

#include "download/block_map.h"
#include "download/block_map_source.h"
#include "support/curl_wx_environment.h"
#include "support/sha256_hex.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

// Registered while the program's globals are initialised, before the tests run; GoogleTest owns
// the environment from here on and deletes it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new CurlWxEnvironment);

namespace {

// Parse checks the form and number of digests, not what they are digests of, so repeated letters
// will do. They differ so that digests in the wrong order show.
const std::string kA(64, 'a');
const std::string kB(64, 'b');
const std::string kC(64, 'c');

// Takes text, not numbers, so that cases can pass values such as "64K", "+65536" or "-1". The
// header ends in its line feed.
std::string Header(const std::string& blockSize, const std::string& fileSize) {
    return "brambleton-blocks 1 block-size=" + blockSize + " file-size=" + fileSize + "\n";
}

TEST(BlockMap, ReadsWellFormedMapsAndRefusesEveryOtherText) {
    const std::string twoBlocks = Header("65536", "100000");  // 65536 + 34464
    struct Case {
        const char* name;
        std::string text;
        const char* reason;  // a part of the reason, or null when the map is read
        // Compared for maps that are read; refused rows just fill it with 0.
        size_t count;
    } cases[] = {
        {"two blocks, short last", twoBlocks + kA + "\n" + kB + "\n", nullptr, 2},
        {"exact multiple", Header("65536", "131072") + kA + "\n" + kB + "\n", nullptr, 2},
        {"empty file", Header("1048576", "0"), nullptr, 0},
        {"one byte", Header("1048576", "1") + kC + "\n", nullptr, 1},
        {"largest block", Header("67108864", "67108865") + kA + "\n" + kB + "\n", nullptr, 2},
        {"empty text", "", "no header line", 0},
        {"header without line feed", "brambleton-blocks 1 block-size=65536 file-size=0", "no header line", 0},
        {"another format", "sha256 blocks\n" + kA + "\n", "not a \"brambleton-blocks 1\" header", 0},
        {"another version", "brambleton-blocks 2 block-size=65536 file-size=1\n" + kA + "\n", "header", 0},
        {"header in CRLF", "brambleton-blocks 1 block-size=65536 file-size=1\r\n" + kA + "\n",
         "line 1 ends in a carriage return", 0},
        {"digest in CRLF", twoBlocks + kA + "\r\n" + kB + "\n", "line 2 ends in a carriage return", 0},
        {"no block size", "brambleton-blocks 1 file-size=1\n" + kA + "\n", "block-size", 0},
        {"block size not a number", Header("64K", "1") + kA + "\n", "block-size", 0},
        {"block size with sign", Header("+65536", "1") + kA + "\n", "block-size", 0},
        {"block size leading zero", Header("065536", "1") + kA + "\n", "block-size", 0},
        {"block size 0", Header("0", "1") + kA + "\n", "block size 0 is outside", 0},
        {"block size too small", Header("4096", "1") + kA + "\n", "block size 4096 is outside", 0},
        {"block size absurd", Header("18446744073709551615", "1") + kA + "\n", "block-size", 0},
        {"block size too large", Header("67108865", "1") + kA + "\n", "outside", 0},
        {"no file size", "brambleton-blocks 1 block-size=65536\n", "file-size", 0},
        {"file size negative", Header("65536", "-1") + kA + "\n", "file-size", 0},
        {"extra header word", "brambleton-blocks 1 block-size=65536 file-size=1 x\n" + kA + "\n", "file-size", 0},
        {"two spaces", "brambleton-blocks 1 block-size=65536  file-size=1\n" + kA + "\n", "file-size", 0},
        {"file too large for a map", Header("65536", "1099511627776000"), "more blocks than a map may hold", 0},
        {"one digest short", twoBlocks + kA + "\n", "1 digests for the 2 blocks", 0},
        {"one digest too many", twoBlocks + kA + "\n" + kB + "\n" + kC + "\n", "line 4: more digests than the 2", 0},
        {"digest of an empty file", Header("65536", "0") + kA + "\n", "line 2: more digests than the 0", 0},
        {"last line without line feed", twoBlocks + kA + "\n" + kB, "line 3 has no line feed", 0},
        {"trailing blank line", twoBlocks + kA + "\n" + kB + "\n\n", "line 4: more digests", 0},
        {"trailing junk", twoBlocks + kA + "\n" + kB + "\n# end", "line 4: more digests", 0},
        {"blank line between", twoBlocks + kA + "\n\n" + kB + "\n", "line 3 is not 64 lower-case", 0},
        {"upper-case digest", twoBlocks + kA + "\n" + std::string(64, 'B') + "\n", "line 3 is not 64 lower-case", 0},
        {"not hexadecimal", twoBlocks + std::string(63, 'a') + "g\n" + kB + "\n", "line 2 is not 64", 0},
        {"digest too short", twoBlocks + kA.substr(1) + "\n" + kB + "\n", "line 2 is not 64", 0},
        {"digest too long", twoBlocks + kA + "a\n" + kB + "\n", "line 2 is not 64", 0},
        {"digest with a blank", twoBlocks + " " + kA.substr(1) + "\n" + kB + "\n", "line 2 is not 64", 0},
        {"zero byte", twoBlocks + kA.substr(1) + std::string(1, '\0') + "\n" + kB + "\n", "line 2 is not 64", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each row, so a reason left by the row before cannot satisfy the search.
        std::string reason;
        const auto map = BlockMap::Parse(c.text, &reason);
        if (c.reason) {
            EXPECT_FALSE(map);
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
            continue;
        }
        // ASSERT, because the next line dereferences the map.
        ASSERT_TRUE(map) << reason;
        EXPECT_EQ(map->Count(), c.count);
    }
}

TEST(BlockMap, GivesEachBlockItsDigestAndBytes) {
    // The null reason shows that a caller may do without the text.
    const auto map = BlockMap::Parse(Header("65536", "100000") + kA + "\n" + kB + "\n", nullptr);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->BlockSize(), 65536u);
    EXPECT_EQ(map->FileSize(), 100000u);
    EXPECT_EQ(map->Digest(0), kA);
    EXPECT_EQ(map->Digest(1), kB);
    // Ranges are half-open: block 0 ends where block 1 begins, and the short last block ends at
    // the file size, 100000, not at 131072.
    EXPECT_EQ(map->Span(0), BlockMap::Range(0, 65536));
    EXPECT_EQ(map->Span(1), BlockMap::Range(65536, 100000));
}

TEST(BlockMap, LongerThanTheCapIsRefusedBeforeParsing) {
    std::string text = Header("65536", "0");
    // The header stays valid and the rest is filler without a line feed, so a parser that read the
    // lines first would give another reason than the length.
    text.resize(BlockMap::kMaxMapBytes + 1, 'a');
    std::string reason;
    EXPECT_FALSE(BlockMap::Parse(text, &reason));
    EXPECT_NE(reason.find("longer than"), std::string::npos);
    // The attribute is the digest of this very text, so it gives no ground for refusal and the
    // length has to.
    EXPECT_FALSE(BlockMap::ParseChecked(text, BlockMap::DigestOf(text), &reason));
    EXPECT_NE(reason.find("longer than"), std::string::npos);
}

// The configuration's attribute fixes the map's bytes: one changed byte, or
// a line end converted, is a map the publisher did not sign.
TEST(BlockMap, IsTakenOnlyWithTheDigestTheConfigurationNames) {
    const std::string text = Header("65536", "100000") + kA + "\n" + kB + "\n";
    const std::string digest = Sha256Hex(text);
    std::string upper = digest;
    // The cast keeps toupper defined where char is signed; the digits pass through unchanged.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string changed = text;
    // The last byte is the line feed, so this turns the final digit of the second digest from b to
    // c. The map stays well formed, and only its SHA-256 can give it away.
    changed[changed.size() - 2] = 'c';
    // The last row is the reverse of the changed byte: its digest matches, so the text goes on to
    // the parser and is refused for its header. A matching digest does not replace the format
    // checks.
    struct Case {
        const char* name;
        std::string text;
        std::string attribute;
        const char* reason;  // null: taken
    } cases[] = {
        {"matching", text, digest, nullptr},
        {"matching, upper case", text, upper, nullptr},
        {"one byte changed", changed, digest, "not the one the configuration names"},
        {"attribute not a digest", text, digest.substr(1), "not a SHA-256 digest"},
        {"signed but malformed", "junk\n", Sha256Hex("junk\n"), "header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        const auto map = BlockMap::ParseChecked(c.text, c.attribute, &reason);
        if (!c.reason) {
            EXPECT_TRUE(map) << reason;
            continue;
        }
        EXPECT_FALSE(map);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
}

// Without the variable the tool is looked for in the current directory, so the tests then have to
// be started where it was built.
std::string Tool() {
    const char* build = std::getenv("BRAMBLETON_BUILD_DIR");
    return std::string(build ? build : ".") + "/brambleton-sign";
}

// Runs the command through the shell and returns its standard output; standard error is not
// captured, hence the redirections in some commands. The status is what pclose gives, or -1 when
// no pipe could be opened, so callers compare it with 0 and do not read it as an exit code.
std::string RunTool(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[256];
    size_t got = 0;
    while (pipe && (got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    *status = pipe ? pclose(pipe) : -1;
    return output;
}

// The publisher's tool: the map it writes parses, names each block's
// digest, and the value it prints is the map's SHA-256.
TEST(BlockMapTool, WritesMapsThatParseAndPrintsTheirAttributes) {
    TempDir dir;
    std::string content;
    // The second term keeps blocks from being alike: i * 7 alone repeats every 256 bytes, which
    // would give each full block the same digest. With it, byte 0 is 0 and byte 65536 is 261
    // modulo 256, that is 5.
    for (int i = 0; i < 200000; ++i) content += static_cast<char>(i * 7 + i / 251);
    const std::string file = dir.Write("a.bin", content);
    const std::string empty = dir.Write("e.bin", "");
    int status = 0;
    const std::string output = RunTool(Tool() + " blocks --block-size 64K " + file + " " + empty, &status);
    ASSERT_EQ(status, 0) << output;
    const std::string map = dir.Read("a.bin.blocks");
    const std::string emptyMap = dir.Read("e.bin.blocks");
    // One line per file in the order of the arguments: the digest, two spaces, the path. The
    // digest is that of the map, not of the file named beside it.
    EXPECT_EQ(output, Sha256Hex(map) + "  " + file + "\n" + Sha256Hex(emptyMap) + "  " + empty + "\n");
    const auto parsed = BlockMap::ParseChecked(map, Sha256Hex(map), nullptr);
    ASSERT_TRUE(parsed);
    // 200000 bytes are three blocks of 65536 and a last one of 3392.
    ASSERT_EQ(parsed->Count(), 4u);
    EXPECT_EQ(parsed->FileSize(), content.size());
    for (size_t i = 0; i < parsed->Count(); ++i) {
        const auto span = parsed->Span(i);
        // Span gives first and end, while substr wants a length, hence the subtraction.
        EXPECT_EQ(parsed->Digest(i), Sha256Hex(content.substr(span.first, span.second - span.first)));
    }
    // An empty file has no blocks, so its map is the header alone.
    EXPECT_EQ(emptyMap, Header("65536", "0"));

    // The default block size, and sizes a player's program would refuse.
    ASSERT_EQ(RunTool(Tool() + " blocks " + file + " >/dev/null", &status), "");
    EXPECT_EQ(status, 0);
    // This run has replaced the 64K map written above, so the header read back shows the default:
    // 1048576, with the whole file in one block.
    const std::string header = Header("1048576", "200000");
    EXPECT_EQ(dir.Read("a.bin.blocks").substr(0, header.size()), header);
    // 0 and 4096 lie below the sizes Parse accepts, 65M (68157440) lies above them, and the last
    // two are not numbers. The quotes in the command keep the empty size an argument of its own;
    // without them the shell would drop it and the file name would stand in its place.
    for (const char* size : {"0", "4096", "65M", "1x", ""}) {
        SCOPED_TRACE(size);
        RunTool(Tool() + " blocks --block-size '" + size + "' " + file + " 2>/dev/null", &status);
        EXPECT_NE(status, 0);
    }
    // A file that cannot be found has to fail the run too, since the exit status is what a script
    // sees.
    RunTool(Tool() + " blocks " + dir.File("missing.bin") + " 2>/dev/null", &status);
    EXPECT_NE(status, 0);
}

// Fetched from the file's URL + ".blocks": taken only with the digest the
// configuration names; a missing, altered or oversized map is refused
// with a text that names the map and why.
TEST(BlockMapSource, FetchesTheMapBesideTheFileAndChecksIt) {
    TempDir dir;
    const std::string map = Header("65536", "100000") + kA + "\n" + kB + "\n";
    dir.Write("a.bin.blocks", map);
    std::string huge = Header("65536", "0");
    // Ten bytes over the cap. Its row passes the right digest and the header's own file size, 0,
    // so nothing but the length can refuse it.
    huge.resize(BlockMap::kMaxMapBytes + 10, 'a');
    dir.Write("huge.bin.blocks", huge);
    TestServer server("file_server.py", {"--root", dir.Path()});
    // The caller names the file itself and Fetch adds the suffix. The last argument is the size
    // the file should have, which must equal the one in the map's header.
    const BlockMap fetched = BlockMapSource::Fetch(server.Url("a.bin"), Sha256Hex(map), 100000);
    EXPECT_EQ(fetched.Count(), 2u);
    EXPECT_EQ(fetched.Digest(1), kB);
    struct Case {
        const char* name;
        std::string file;
        std::string attribute;
        uint64_t size;
        // The start of the message. Rows that end before the closing bracket leave the rest of the
        // wording open, such as the cause given for a missing map.
        std::string text;
    } cases[] = {
        {"missing", "b.bin", Sha256Hex(map), 100000, "Block map refused : " + server.Url("b.bin.blocks") + " ("},
        {"another digest", "a.bin", Sha256Hex(map + "x"), 100000,
         "Block map refused : " + server.Url("a.bin.blocks") + " (its SHA-256 is not the one the configuration names)"},
        {"another file size", "a.bin", Sha256Hex(map), 100001,
         "Block map refused : " + server.Url("a.bin.blocks") + " (it maps 100000 bytes, the file has 100001)"},
        {"too long", "huge.bin", Sha256Hex(huge), 0,
         "Block map refused : " + server.Url("huge.bin.blocks") + " (Answer larger than 16777216 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            BlockMapSource::Fetch(server.Url(c.file), c.attribute, c.size);
            // Reached only when Fetch returned instead of throwing. An exception of another type
            // is not caught here and fails the test through GoogleTest.
            ADD_FAILURE() << "taken";
        } catch (const std::runtime_error& error) {
            // Cut to the length of the expected text, so that only the start is compared.
            EXPECT_EQ(std::string(error.what()).substr(0, c.text.size()), c.text);
        }
    }
}

}  // namespace
