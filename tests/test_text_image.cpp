// Text images: the file and memory readers, their column rules and block
// limits, the built-in images.
#include <gtest/gtest.h>

#ifndef _WIN32
#  include <sys/stat.h>
#  include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "firmware/BuiltInImages.h"
#include "firmware/TextImage.h"
#include "quobrix/quobrix.h"
#include "support/TestSystem.h"

namespace {

class TempFile {
public:
    explicit TempFile(const std::string &text) {
        static int made = 0;
        path_ = qbx::test::TempFolder() + "/qbx_text_" + std::to_string(qbx::test::ProcessId()) + "_" +
                std::to_string(made++);
        std::ofstream(path_, std::ios::binary) << text;
    }
    ~TempFile() { std::remove(path_.c_str()); }
    const std::string &Path() const { return path_; }

private:
    std::string path_;
};

std::vector<uint8_t> Bytes(const ImageBlock &block) {
    return std::vector<uint8_t>(block.bytes, block.bytes + block.count);
}

ImageBlock ReadMemory(const std::string &text, int limit) {
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back(0);
    return BSL_readZQ_Text(copy.data(), limit);
}

ImageBlock ReadFileFirst(const std::string &text, int limit) {
    TempFile file(text);
    EXPECT_EQ(BSL_openZQ_TextForRead(file.Path().c_str()), 0);
    ImageBlock block = BSL_readZQ_TextFile(limit);
    BSL_closeZQ_Text();
    return block;
}

// Canonical lines of n bytes from value first, each byte followed by a space.
std::string Lines(int n, int first, const char *end) {
    std::string text;
    char pair[8];
    for (int i = 0; i < n; ++i) {
        std::snprintf(pair, sizeof pair, "%02X ", (first + i) & 0xFF);
        text += pair;
        if (i % 16 == 15 || i == n - 1) {
            text += end;
        }
    }
    return text;
}

}  // namespace

TEST(TextImage, ColumnRulesOfBothReaders) {
    struct Case {
        const char *line;
        size_t bytes;
    } cases[] = {
        {"AA BB CC \n", 3},
        {"AA BB CC \r\n", 3},
        {"AA BB CC\r\n", 3},
        {"AA BB CC\n", 2},  // the last pair followed by a bare LF is lost
    };
    for (const Case &c : cases) {
        std::string text = std::string("@1000\n") + c.line + "q\n";
        for (bool file : {false, true}) {
            ImageBlock block = file ? ReadFileFirst(text, 240) : ReadMemory(text, 240);
            SCOPED_TRACE(std::string(file ? "file " : "memory ") + c.line);
            EXPECT_EQ(block.address, 0x1000);
            std::vector<uint8_t> want = {0xAA, 0xBB, 0xCC};
            want.resize(c.bytes);
            EXPECT_EQ(Bytes(block), want);
        }
    }
}

TEST(TextImage, MemoryReaderReadsThePasswordText) {
    std::string text = "@FFE0 \r\n";
    for (int line = 0; line < 2; ++line) {
        for (int i = 0; i < 16; ++i) {
            text += "FF ";
        }
        text += "\r\n";
    }
    text += "q";
    ImageBlock block = ReadMemory(text, 32);
    EXPECT_EQ(block.address, 0xFFE0);
    EXPECT_EQ(Bytes(block), std::vector<uint8_t>(32, 0xFF));
    // The caller's text is left as it is.
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back(0);
    BSL_readZQ_Text(copy.data(), 32);
    EXPECT_EQ(std::string(copy.data(), copy.size() - 1), text);
}

TEST(TextImage, FileBlocksFollowTheLimitAndAddressLines) {
    // A run of 100 bytes, then a run of 20 at a new address that starts
    // inside the limit: blocks of 48, 48, 4, then 20 counted from 0.
    std::string text = "@4400\n" + Lines(100, 0, "\n") + "@ffd2\n" + Lines(20, 0x80, "\n") + "q\n";
    TempFile file(text);
    ASSERT_EQ(BSL_openZQ_TextForRead(file.Path().c_str()), 0);
    EXPECT_EQ(BSL_moreDataToRead_TextFile(), 1);  // right after opening
    std::vector<std::pair<int, int>> blocks;
    int firstOfSecondRun = -1;
    while (BSL_moreDataToRead_TextFile()) {
        ImageBlock block = BSL_readZQ_TextFile(48);
        blocks.emplace_back(block.address, block.count);
        if (block.address == 0xffd2) {
            firstOfSecondRun = block.bytes[0];
        }
    }
    EXPECT_EQ(BSL_closeZQ_Text(), 0);
    std::vector<std::pair<int, int>> want = {{0x4400, 48}, {0x4430, 48}, {0x4460, 4}, {0xffd2, 20}};
    EXPECT_EQ(blocks, want);
    EXPECT_EQ(firstOfSecondRun, 0x80);
}

TEST(TextImage, MoreDataEndsOnlyAtTheTerminatorOrEndOfFile) {
    for (const char *end : {"q\n", "Q", ""}) {
        std::string text = std::string("@100\n") + Lines(16, 1, "\n") + end;
        TempFile file(text);
        ASSERT_EQ(BSL_openZQ_TextForRead(file.Path().c_str()), 0);
        ImageBlock block = BSL_readZQ_TextFile(16);  // the limit is reached with the line
        EXPECT_EQ(block.count, 16);
        EXPECT_EQ(BSL_moreDataToRead_TextFile(), 1) << "terminator not read yet: " << end;
        block = BSL_readZQ_TextFile(16);
        EXPECT_EQ(block.count, 0);
        EXPECT_EQ(BSL_moreDataToRead_TextFile(), 0);
        BSL_closeZQ_Text();
    }
    // A line starting with another letter is data ("ab" is the pair 0xAB).
    EXPECT_EQ(Bytes(ReadMemory("@0\nab cd \nq", 240)), (std::vector<uint8_t>{0xAB, 0xCD}));
}

TEST(TextImage, NoFileOpenAndMissingFile) {
    BSL_closeZQ_Text();
    EXPECT_EQ(BSL_closeZQ_Text(), -1);
    EXPECT_EQ(BSL_moreDataToRead_TextFile(), 0);
    ImageBlock block = BSL_readZQ_TextFile(48);
    EXPECT_EQ(block.count, 0);
    EXPECT_EQ(block.address, -1);
    EXPECT_EQ(BSL_openZQ_TextForRead("/nonexistent/image.txt"), -2);
    EXPECT_EQ(BSL_openZQ_TextForRead(nullptr), -2);
}

TEST(TextImage, FileLinesAreCutAt49Characters) {
    // One line of 40 pairs (121 characters with its LF): the memory reader
    // takes all 40; the file reader cuts it after 49 characters and reads the
    // rest as further lines, so only the first 16 pairs stay in step.
    std::string line;
    char pair[8];
    for (int i = 0; i < 40; ++i) {
        std::snprintf(pair, sizeof pair, "%02X ", i);
        line += pair;
    }
    std::string text = "@0\n" + line + "\nq\n";
    ImageBlock memory = ReadMemory(text, 240);
    ASSERT_EQ(memory.count, 40);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(memory.bytes[i], i);
    }
    ImageBlock file = ReadFileFirst(text, 240);
    EXPECT_EQ(file.count, 16 + 16 + 7);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(file.bytes[i], i);
    }
    EXPECT_NE(file.bytes[16], 16);
}

TEST(TextImage, NoBlockHoldsMoreThanItsBytes) {
    // A limit at the capacity with 15-byte lines would pass 10240 by one line.
    std::string text = "@0\n";
    for (int line = 0; line < 700; ++line) {
        text += Lines(15, line, "\n");
    }
    text += "q\n";
    TempFile file(text);
    ASSERT_EQ(BSL_openZQ_TextForRead(file.Path().c_str()), 0);
    int total = 0;
    int address = 0;
    while (BSL_moreDataToRead_TextFile()) {
        ImageBlock block = BSL_readZQ_TextFile(10240);
        ASSERT_LE(block.count, 10240);
        EXPECT_EQ(block.address, address);
        total += block.count;
        address += block.count;
    }
    BSL_closeZQ_Text();
    EXPECT_EQ(total, 700 * 15);  // nothing lost

    // In memory, one line longer than a block goes on in the next block.
    std::string big = "@0\n";
    for (int i = 0; i < 10300; ++i) {
        big += "5A ";
    }
    big += "\nq";
    std::vector<char> copy(big.begin(), big.end());
    copy.push_back(0);
    qbx::firmware::TextCursor cursor(copy.data());
    ImageBlock first = cursor.Next(10240);
    ImageBlock second = cursor.Next(10240);
    EXPECT_EQ(first.count, 10240);
    EXPECT_EQ(second.address, 10240);
    EXPECT_EQ(second.count, 60);
    EXPECT_TRUE(cursor.AtEnd());
}

TEST(TextImage, NonHexPairsStoreZeroAndAdvance) {
    ImageBlock block = ReadMemory("@10\nA1 zz 3  \nq", 240);
    EXPECT_EQ(Bytes(block), (std::vector<uint8_t>{0xA1, 0x00, 0x03}));
}

TEST(BuiltInImages, FormsOfBothImages) {
    std::string ram = qbx::firmware::RamLoaderImage();
    EXPECT_EQ(ram.size(), 10409u);
    EXPECT_EQ(qbx::firmware::RamLoaderImageSize(), 10410u);
    EXPECT_EQ(ram.rfind("@2500 \r\n", 0), 0u);
    std::vector<char> ramCopy(ram.begin(), ram.end());
    ramCopy.push_back(0);
    qbx::firmware::TextCursor cursor(ramCopy.data());
    ImageBlock loader = cursor.Next(10240);
    EXPECT_EQ(loader.address, 0x2500);
    EXPECT_EQ(loader.count, 3328);
    EXPECT_TRUE(cursor.AtEnd());

    size_t size = 0;
    auto firmware = qbx::firmware::JoinFirmwareImage(size);
    EXPECT_EQ(size, 104735u);
    EXPECT_EQ(std::strlen(firmware.get()), 104733u);
    qbx::firmware::TextCursor fw(firmware.get());
    std::vector<int> runs;
    int total = 0;
    uint8_t record[10] = {};
    uint8_t reset[2] = {};
    while (!fw.AtEnd()) {
        ImageBlock block = fw.Next(10240);
        if (block.count == 0) {
            continue;
        }
        if (block.address == 0x4400) {
            std::memcpy(record, block.bytes, sizeof record);
        }
        if (block.address == 0xfffe) {
            std::memcpy(reset, block.bytes, 2);
        }
        if (runs.empty() || block.address >= 0xff00) {
            runs.push_back(block.address);
        }
        total += block.count;
    }
    EXPECT_EQ(total, 34178);
    EXPECT_EQ(runs, (std::vector<int>{0x4400, 0xffd2, 0xffd8, 0xffe6, 0xffec, 0xfff2, 0xfff6, 0xfffa, 0xfffe}));
    const uint8_t wantRecord[10] = {'Q', 'B', 'X', 'V', 2, 6, 3, 0, 0x01, 0x03};
    EXPECT_EQ(0, std::memcmp(record, wantRecord, sizeof record));
    EXPECT_EQ(reset[0] | reset[1] << 8, 0x4410);
}

TEST(TextImage, ReadBackImagesReadBackWithBothReaders) {
    // 37 bytes: two full lines and one of five, CR LF, no trailing spaces.
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 37; ++i) {
        bytes.push_back(static_cast<uint8_t>(0xC3 * i + 7));
    }
    std::string text = qbx::firmware::ReadBackText(0xFFE0, bytes.data(), 37);
    EXPECT_EQ(text.substr(0, 8), "@0FFE0\r\n");
    for (bool file : {false, true}) {
        ImageBlock block = file ? ReadFileFirst(text, 240) : ReadMemory(text, 240);
        EXPECT_EQ(block.address, 0xFFE0) << file;
        EXPECT_EQ(Bytes(block), bytes) << file;
    }
}

TEST(TextImage, TextWithoutAnAddressLine) {
    // An empty first line: address 0, the lines after it read as usual.
    EXPECT_EQ(ReadMemory("\n01 02 \nq", 240).address, 0);
    EXPECT_EQ(Bytes(ReadMemory("\n01 02 \nq", 240)), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(ReadMemory("", 240).count, 0);
}

// Each pair is read as "%2x" reads it: blanks before it skipped and not
// counted, a sign taken as one of its two characters.
TEST(TextImage, PairsReadAsTheFormatReadsThem) {
    struct Case {
        const char *pair;
        uint8_t value;
    } cases[] = {{" BB", 0xBB}, {"\tA", 0x0A}, {"-1", 0xFF}, {"+F", 0x0F}, {"1G", 0x01},
                 {"zz", 0x00},  {"- 1", 0x00}, {"", 0x00},   {"0x", 0x00}};
    for (const Case &c : cases) {
        EXPECT_EQ(qbx::firmware::ParsePair(c.pair), c.value) << "\"" << c.pair << "\"";
    }
    // A hand-edited line with a doubled blank, through both readers.
    std::string text = "@10\n-1 +2  BB \nq\n";
    for (bool file : {false, true}) {
        ImageBlock block = file ? ReadFileFirst(text, 240) : ReadMemory(text, 240);
        EXPECT_EQ(Bytes(block), (std::vector<uint8_t>{0xFF, 0x02, 0xBB})) << (file ? "file" : "memory");
    }
}

// Addresses an int cannot hold, or that would be taken for the readers' own
// marks, end the image where they stand; so does a byte past 0x7FFFFFFF.
TEST(TextImage, AddressesTheReadersCannotHoldEndTheImage) {
    struct Case {
        const char *text;
        std::vector<uint8_t> first;  // the bytes read before the image ends
    } cases[] = {
        {"@7FFFFFFE\nAA BB CC \nq\n", {0xAA}}, {"@7FFFFFFF\nAA \nq\n", {}},
        {"@FFFFFFFF\nAA \nq\n", {}},           {"@-3\nAA \nq\n", {}},
        {"@100000000\nAA \nq\n", {}},          {"@1000\nAA \n@FFFFFFFF\nBB \nq\n", {0xAA}},
        {"@1000\nAA \n@-1\nBB \nq\n", {0xAA}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<char> copy(c.text, c.text + std::strlen(c.text) + 1);
        qbx::firmware::TextCursor cursor(copy.data());
        std::vector<uint8_t> memory;
        for (int calls = 0; !cursor.AtEnd() && calls < 10; ++calls) {
            ImageBlock block = cursor.Next(240);
            EXPECT_GE(block.address, 0);
            memory.insert(memory.end(), block.bytes, block.bytes + block.count);
        }
        EXPECT_TRUE(cursor.AtEnd());
        EXPECT_EQ(memory, c.first);

        TempFile file(c.text);
        ASSERT_EQ(BSL_openZQ_TextForRead(file.Path().c_str()), 0);
        std::vector<uint8_t> read;
        for (int calls = 0; BSL_moreDataToRead_TextFile() && calls < 10; ++calls) {
            ImageBlock block = BSL_readZQ_TextFile(240);
            read.insert(read.end(), block.bytes, block.bytes + block.count);
        }
        EXPECT_EQ(BSL_moreDataToRead_TextFile(), 0);
        EXPECT_EQ(read, c.first);
        BSL_closeZQ_Text();
    }
}

#ifndef _WIN32
// The file reader takes regular files only (a link to one is followed): a
// FIFO or a device is refused at once, and a NUL line ends the text.
TEST(TextImage, FileReaderTakesRegularFilesAndEndsOnANulLine) {
    std::string fifo = qbx::test::TempFolder() + "/qbx_text_fifo_" + std::to_string(qbx::test::ProcessId());
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(BSL_openZQ_TextForRead(fifo.c_str()), -2);
    std::remove(fifo.c_str());
    EXPECT_EQ(BSL_openZQ_TextForRead("/dev/zero"), -2);
    EXPECT_EQ(BSL_RX_TXT_File("/dev/zero", 0), -2);

    TempFile target("@1000\nAA BB \nq\n");
    std::string link = target.Path() + ".link";
    std::remove(link.c_str());
    ASSERT_EQ(symlink(target.Path().c_str(), link.c_str()), 0);
    EXPECT_EQ(Bytes(ReadFileFirst(std::string("@1000\nAA BB \nq\n"), 240)), (std::vector<uint8_t>{0xAA, 0xBB}));
    ASSERT_EQ(BSL_openZQ_TextForRead(link.c_str()), 0);
    EXPECT_EQ(Bytes(BSL_readZQ_TextFile(240)), (std::vector<uint8_t>{0xAA, 0xBB}));
    BSL_closeZQ_Text();
    std::remove(link.c_str());

    std::string nuls = "@1000\nAA \n" + std::string(4096, '\0') + "\nBB \nq\n";
    TempFile file(nuls);
    ASSERT_EQ(BSL_openZQ_TextForRead(file.Path().c_str()), 0);
    std::vector<uint8_t> read;
    for (int calls = 0; BSL_moreDataToRead_TextFile() && calls < 100; ++calls) {
        ImageBlock block = BSL_readZQ_TextFile(240);
        read.insert(read.end(), block.bytes, block.bytes + block.count);
    }
    EXPECT_EQ(BSL_moreDataToRead_TextFile(), 0);
    EXPECT_EQ(read, (std::vector<uint8_t>{0xAA}));
    BSL_closeZQ_Text();
}
#endif

// A text read whole into segments gives the blocks the block reader gives,
// at every limit: same addresses, same bytes, same cuts.
TEST(TextImage, SegmentsCutIntoTheBlocksOfTheBlockReader) {
    std::string longLine = "@0\n";
    for (int i = 0; i < 10300; ++i) {
        longLine += "5A ";
    }
    longLine += "\n01 02 \nq";
    const std::string texts[] = {
        "@4400\n" + Lines(100, 0, "\n") + "@ffd2\n" + Lines(20, 0x80, "\n") + "q\n",
        "@4400\r\n" + Lines(70, 3, "\r\n") + "@4500\r\n@4600\r\n" + Lines(33, 9, "\r\n") + "q\r\n",
        // Lines of odd lengths, a line without pairs, lines a pair short.
        "@10\nA1 zz 3  \nx\nAA BB CC\n\n\nDD\r\n@20\nq\n@30\n11 \n",
        "@1000\nAA \n@FFFFFFFF\nBB \nq\n",
        "@7FFFFFFE\nAA BB CC \nq\n",
        "\n01 02 \nq",
        longLine,
        "",
    };
    for (const std::string &text : texts) {
        for (int limit : {0, 1, 16, 32, 48, 240, 5000, 10240, 20000}) {
            SCOPED_TRACE(text.substr(0, 40) + " at " + std::to_string(limit));
            std::vector<std::pair<uint32_t, std::vector<uint8_t>>> cursorBlocks;
            qbx::firmware::TextCursor cursor(text);
            for (int calls = 0; !cursor.AtEnd() && calls < 1000; ++calls) {
                ImageBlock block = cursor.Next(limit);
                if (block.count > 0) {
                    cursorBlocks.emplace_back(static_cast<uint32_t>(block.address), Bytes(block));
                }
            }
            std::vector<std::pair<uint32_t, std::vector<uint8_t>>> segmentBlocks;
            qbx::firmware::MemoryImage image = qbx::firmware::ReadImageText(text).image;
            for (const qbx::firmware::ImageSpan &block : image.Blocks(limit, qbx::firmware::kImageCapacity)) {
                segmentBlocks.emplace_back(block.address,
                                           std::vector<uint8_t>(block.bytes.begin(), block.bytes.end()));
            }
            EXPECT_EQ(segmentBlocks, cursorBlocks);
        }
    }
}

// The whole-text read notes what a firmware image must not have, with the
// line it is on; the bytes read are those the block reader reads.
TEST(TextImage, WholeTextReadNotesTheFirstFault) {
    using qbx::firmware::TextFault;
    struct Case {
        const char *text;
        TextFault fault;
        int line;
        bool terminated;
    } cases[] = {
        {"@4400\nAA BB \nq\n", TextFault::None, 0, true},
        {"@4400\nAA zz \n@\nq\n", TextFault::NotHex, 2, true},
        {"@4400\nAA \nBB CC\nDD \nq\n", TextFault::DroppedByte, 3, true},
        {"@4400\nAA \n\n@\n-1 zz \nq\n", TextFault::NoAddress, 3, true},
        {"@4400\nAA \n@-1\nBB \nq\n", TextFault::OutOfRange, 3, false},
        {"@7FFFFFFF\nAA \nq\n", TextFault::OutOfRange, 2, false},
        {"@4400\nAA \n", TextFault::None, 0, false},
    };
    for (const Case &c : cases) {
        qbx::firmware::ImageRead read = qbx::firmware::ReadImageText(c.text);
        EXPECT_EQ(read.fault, c.fault) << c.text;
        EXPECT_EQ(read.faultLine, c.line) << c.text;
        EXPECT_EQ(read.terminated, c.terminated) << c.text;
        EXPECT_TRUE(read.addressFirst && read.firstHasDigits) << c.text;
    }
    // A run without bytes is kept (the segment erase counts it).
    qbx::firmware::ImageRead read = qbx::firmware::ReadImageText("@4400\n@4500\nAA \nq\n");
    ASSERT_EQ(read.image.segments.size(), 2u);
    EXPECT_TRUE(read.image.segments[0].bytes.empty());
    EXPECT_EQ(read.image.segments[1].address, 0x4500u);
}
