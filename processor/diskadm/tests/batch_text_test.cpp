// Native batch text read as text: the letter encoding, the token rules and
// every check of the reader, on texts written here. Nothing of the
// administration layer is touched.
#include <gtest/gtest.h>

#include <string>

#include "processor/diskadm/da_batch_text.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_param_ids.h"

using namespace DaProcessor;
namespace C = BatchCode;
namespace P = DaParam;

namespace {

// Feeds hand-written texts to ParseBatchText and checks the BatchPlan it fills or the code it
// refuses with; the letter helpers BatchLetters and BatchBytes are tested on their own. A text is
// a [state] section of disks with their holder lines, then [commands]. kHead supplies a valid
// state section and stops right after [commands], so a test appends just the commands it is about.
// Its ids matter to the later cases: computer 3, disk 7, holders 301 and 303, and id_new 1000,
// well above them.
const std::string kHead =
    "[state]\nversion 1\nid_new 1000\ncomputer 3\n"
    "disk 7 1 287454020\n"
    "301 131 2048 4096 E 0 2\n"
    "303 7 8192 4096 * 0 0\n"
    "trace 0 0\nselect 3 7 301\n[commands]\n";

// A nibble becomes a letter from a for 0 to p for 15: 'A' is 0x41, so e and b; 'B' is 0x42, so e
// and c. The other 62 bytes are zero and give 124 a's, and decoding must return all 64 bytes.
TEST(BatchText, LettersAreTwoPerByteHighNibbleFirst) {
    uint8_t label[64] = {'A', 'B'};
    const std::string letters = BatchLetters(label, 64);
    EXPECT_EQ(letters, "ebec" + std::string(124, 'a'));
    std::vector<uint8_t> back;
    ASSERT_TRUE(BatchBytes(letters, &back));
    EXPECT_EQ(back, std::vector<uint8_t>(label, label + 64));
    // Only "ab", the single byte 0x01, decodes. The others fail on an odd number of letters ("q",
    // "abc") or on a character outside a to p: the capital in "aB", the digit in "a0".
    for (const char* bad : {"q", "ab", "abc", "aB", "a0"}) {
        std::vector<uint8_t> out;
        EXPECT_EQ(BatchBytes(bad, &out), std::string(bad) == "ab") << bad;
    }
}

// One plan is parsed into several times here, so the command counts also show that a parse
// replaces what the last one left instead of adding to it.
TEST(BatchText, TokensValuesAndNames) {
    BatchPlan plan;
    // "=" separates like a blank; "0x" reads hexadecimal.
    ASSERT_EQ(ParseBatchText("[state] version=1 computer=7 [commands] cur_disk 0x10 commit", &plan),
              C::kOk);
    EXPECT_EQ(plan.computer, 7);
    ASSERT_EQ(plan.commands.size(), 1u);
    EXPECT_EQ(plan.commands[0].id, P::kCurDisk);
    EXPECT_EQ(plan.commands[0].number, 16u);

    // An unknown name is id 0 and takes the next token; reading goes on.
    ASSERT_EQ(ParseBatchText(kHead + "no_such_name 12\nflush\npush id\nfs ntfs\ncommit\n", &plan),
              C::kOk);
    // The unknown name has used up the 12, and "commit" ends the list without being counted, which
    // leaves four.
    ASSERT_EQ(plan.commands.size(), 4u);
    EXPECT_EQ(plan.commands[0].id, 0u);
    EXPECT_EQ(plan.commands[1].id, P::kFlush);
    // "push" carries the id of the parameter named after it, and "fs" the code of the file system;
    // both names are turned into numbers while reading.
    EXPECT_EQ(plan.commands[2].number, P::kId);
    EXPECT_EQ(plan.commands[3].number, 7u);

    // The label of the letters e, b, e, c and 124 a.
    ASSERT_EQ(ParseBatchText(kHead + "label ebec" + std::string(124, 'a') + "\ncommit", &plan),
              C::kOk);
    ASSERT_EQ(plan.commands[0].data.size(), 64u);
    EXPECT_EQ(plan.commands[0].data[0], 'A');
    EXPECT_EQ(plan.commands[0].data[1], 'B');
    EXPECT_EQ(plan.commands[0].data[2], 0);

    // A text ending before "commit" keeps the commands read so far.
    ASSERT_EQ(ParseBatchText(kHead + "create\nflush\n", &plan), C::kOk);
    // Ending between two commands is accepted, and has_commit tells the caller so. Ending inside
    // one, like "cur_disk" without its value, is C::kTruncated in the table of refused texts.
    EXPECT_EQ(plan.commands.size(), 2u);
    EXPECT_FALSE(plan.has_commit);
}

// The file-system ids read names of the file-system table; "fat" is a
// second name of code 9, which is written back as "fat16".
TEST(BatchText, FileSystemNamesReadAsTheirCodes) {
    // Both "format" and "fs" take a file-system name, and each must leave the numeric code in
    // number.
    struct Case {
        const char* line;
        uint32_t id;
        uint32_t code;
    } cases[] = {
        {"format fat", P::kFormat, DaFs::kFat16},
        {"format fat16", P::kFormat, DaFs::kFat16},
        {"fs fat32", P::kFs, DaFs::kFat32},
        {"fs ext3", P::kFs, DaFs::kExt3},
        {"format lswap", P::kFormat, DaFs::kLinuxSwap},
    };
    for (const Case& c : cases) {
        BatchPlan plan;
        ASSERT_EQ(ParseBatchText(kHead + c.line + "\ncommit\n", &plan), C::kOk) << c.line;
        ASSERT_EQ(plan.commands.size(), 1u) << c.line;
        EXPECT_EQ(plan.commands[0].id, c.id) << c.line;
        EXPECT_EQ(plan.commands[0].number, c.code) << c.line;
    }
    EXPECT_STREQ(da_fs_name(DaFs::kFat16), "fat16");
}

// Written by a 64-bit build: positions past 2^32 sectors and a 64-bit key
// read the same on every build.
TEST(BatchText, SixtyFourBitNumbersReadTheSameOnEveryBuild) {
    // The values need more than 32 bits: the key is 2^64 - 1, the first sector 5000000000 is above
    // 4294967296, the size is 2^33, and the commands carry 2^34 and 2^48 - 1. Cut to 32 bits,
    // 5000000000 would come back as 705032704.
    const std::string text =
        "[state]\nversion 1\nid_new 1000\ncomputer 1\n"
        "disk 2 1 18446744073709551615\n"
        "219 7 5000000000 8589934592 * 0 3\n"
        "[commands]\nbegin 17179869184\nsize 0xFFFFFFFFFFFF\ncommit\n";
    BatchPlan plan;
    ASSERT_EQ(ParseBatchText(text, &plan), C::kOk);
    ASSERT_EQ(plan.disks.size(), 1u);
    EXPECT_EQ(plan.disks[0].key, 18446744073709551615ull);
    ASSERT_EQ(plan.disks[0].holders.size(), 1u);
    EXPECT_EQ(plan.disks[0].holders[0].first, 5000000000ull);
    EXPECT_EQ(plan.disks[0].holders[0].size, 8589934592ull);
    EXPECT_EQ(plan.disks[0].holders[0].state, 3u);
    ASSERT_EQ(plan.commands.size(), 2u);
    EXPECT_EQ(plan.commands[0].number, 17179869184ull);
    EXPECT_EQ(plan.commands[1].number, 0xFFFFFFFFFFFFull);
}

// The texts built on kHead leave out "commit"; since that alone is accepted, the code must come
// from the flaw. A flaw is reported where it is read: the archive item 4294967296 gives
// C::kNumberTooLarge although that text also ends without [commands].
TEST(BatchText, HostileTextsAreRefusedWithTheirCode) {
    // The right length for a 64-byte label. Dropping one a and adding z keeps 128 letters, so only
    // the letter can be at fault, while the cases of 3 and 300 letters fail on length.
    const std::string label128 = std::string(128, 'a');
    // Some values worked out: "papppppp" is the bytes F0 FF FF FF, low byte first 0xFFFFFFF0, far
    // more than the token holds. "aaaaaaaa" is length 0, less than the 4 bytes of the length word
    // itself. "aeaaaaaaaaaa" says 4 but holds 6 bytes. First sector 2 plus 18446744073709551615
    // sectors would wrap round to 1.
    struct Case {
        const char* name;
        std::string text;
        uint32_t code;
    } cases[] = {
        {"empty", "", C::kEmpty},
        {"blanks only", " \n\t ", C::kEmpty},
        {"no [state]", "version 1 [commands] commit", C::kNoState},
        {"unknown version", "[state] version 2 [commands] commit", C::kVersion},
        {"no version", "[state] id_new 5 [commands] commit", C::kVersion},
        {"a block length of 0xFFFFFFF0 on a short token", kHead + "merge_params papppppp\n",
         C::kBadBlock},
        {"a block shorter than its length word", kHead + "split_params aaaaaaaa\n", C::kBadBlock},
        {"a block with a length word of 4 but more data", kHead + "merge_params aeaaaaaaaaaa\n",
         C::kBadBlock},
        {"a label of 3 letters", kHead + "label aaa\n", C::kMalformed},
        {"a label of 300 letters", kHead + "label " + std::string(300, 'a') + "\n", C::kMalformed},
        {"a label of letters outside a to p", kHead + "label " + label128.substr(1) + "z\n",
         C::kMalformed},
        {"a number of 30 digits", kHead + "begin 123456789012345678901234567890\n",
         C::kNumberTooLarge},
        {"a disk id past 32 bits", kHead + "cur_disk 4294967296\n", C::kNumberTooLarge},
        {"a type past a byte", "[state] version 1 disk 2 1 0 219 256 1 1 * 0 0 [commands]",
         C::kNumberTooLarge},
        {"a size running past 2^64",
         "[state] version 1 disk 2 1 0 219 7 2 18446744073709551615 * 0 0 [commands]",
         C::kNumberTooLarge},
        {"not a number", kHead + "begin 12ab\n", C::kMalformed},
        {"duplicate disk ids", "[state] version 1 disk 2 1 0 disk 2 2 0 [commands]", C::kBadDiskId},
        {"disk id 0", "[state] version 1 disk 0 1 0 [commands]", C::kBadDiskId},
        {"duplicate holder ids",
         "[state] version 1 disk 2 1 0 219 7 1 1 * 0 0 219 7 5 1 * 0 0 [commands]",
         C::kIdCollision},
        {"id_new below an id in the text",
         "[state] version 1 id_new 300 disk 2 1 0 301 7 1 1 * 0 0 [commands]", C::kIdCollision},
        {"a holder line with a lock but no disk", "[state] version 1 219 7 1 1 * 1 0 [commands]",
         C::kNoDisk},
        {"lock_mbr without a disk", "[state] version 1 lock_mbr [commands]", C::kNoDisk},
        {"a letter that is not one", "[state] version 1 disk 2 1 0 219 7 1 1 EF 0 0 [commands]",
         C::kMalformed},
        {"a text cut off in the middle of a command", kHead + "cur_disk", C::kTruncated},
        {"a text cut off in the middle of a holder line", "[state] version 1 disk 2 1 0 219 7 1",
         C::kTruncated},
        {"a state section without [commands]", "[state] version 1 disk 2 1 0", C::kTruncated},
        {"an option the journal never records", kHead + "cancel_flag 1\n", C::kMalformed},
        {"a pointer the journal never records", kHead + "holder 4096\n", C::kMalformed},
        {"a text of odd letters", kHead + "file_delete aaa\n", C::kMalformed},
        {"an unknown file system", kHead + "fs fat64\n", C::kMalformed},
        {"an unknown parameter to push", kHead + "push no_such_name\n", C::kMalformed},
        {"two computers", "[state] version 1 computer 1 computer 2 [commands]", C::kManyComputers},
        {"two archive computers", "[state] version 1 archive 3 archive 4 [commands]",
         C::kManyComputers},
        {"an archive with the computer's id", "[state] version 1 computer 2 archive 2 [commands]",
         C::kIdCollision},
        {"a partition without an id outside an archive",
         "[state] version 1 computer 2 disk 2 1 0 0 7 1 1 * 0 0 [commands]", C::kIdCollision},
        {"an archive item too large",
         "[state] version 1 archive 3 disk 4 1 1 0 7 1 1 * 4294967296 0", C::kNumberTooLarge},
        {"made before any command", kHead + "made 1 300\n", C::kMalformed},
        {"made of no holder", kHead + "flush\nmade 0\n", C::kMalformed},
        {"made of more holders than a command makes", kHead + "flush\nmade 65 300\n",
         C::kMalformed},
        {"two made lines for one command", kHead + "flush\nmade 1 300\nmade 1 302\n",
         C::kMalformed},
        {"a made id given twice", kHead + "flush\nmade 1 300\nflush\nmade 1 300\n",
         C::kIdCollision},
        {"a made id of the state section",
         "[state] version 1 disk 2 1 0 219 7 1 1 * 0 0 [commands] flush made 1 219",
         C::kIdCollision},
        {"a made id of 1", kHead + "flush\nmade 1 1\n", C::kIdCollision},
        {"a made line cut off", kHead + "flush\nmade 2 300", C::kTruncated},
    };
    // A new plan for each case keeps one refused text from colouring the next, and EXPECT lets the
    // remaining cases run after a failure.
    for (const Case& c : cases) {
        BatchPlan plan;
        EXPECT_EQ(ParseBatchText(c.text, &plan), c.code) << c.name;
    }
}

// A made line is a count followed by that many holder ids. It is no command itself: create, flush
// and id give three entries, with 300 and 302 attached to flush. Both ids are free in kHead; one
// already used in the state section would be refused as a collision.
TEST(BatchText, MadeLinesNameTheHoldersOfTheCommandBefore) {
    // Texts of older writers have no made lines and read as before.
    BatchPlan plan;
    ASSERT_EQ(ParseBatchText(kHead + "create\nflush\nid 300\ncommit\n", &plan), C::kOk);
    for (const BatchCommandLine& c : plan.commands) EXPECT_TRUE(c.made.empty());
    ASSERT_EQ(ParseBatchText(kHead + "create\nflush\nmade 2 300 302\nid 300\ncommit\n", &plan),
              C::kOk);
    ASSERT_EQ(plan.commands.size(), 3u);
    EXPECT_TRUE(plan.commands[0].made.empty());
    EXPECT_EQ(plan.commands[1].made, (std::vector<uint32_t>{300, 302}));
    EXPECT_TRUE(plan.commands[2].made.empty());
}

TEST(BatchText, AnArchiveSectionCarriesKeysAndItemIndexes) {
    BatchPlan plan;
    // Cutting kHead at "trace" drops its trace, select and [commands] lines but keeps computer 3
    // and disk 7, so the archive section can follow before the commands start.
    ASSERT_EQ(ParseBatchText(kHead.substr(0, kHead.find("trace")) +
                                 "archive 9\ndisk 4 1 4294967297\n0 7 2016 32256 * 5 2\n"
                                 "easy_volumes 5 8\ntrace 0 0\n[commands]\ncomputer 9\ncommit\n",
                             &plan),
              C::kOk);
    // "computer 9" stands after [commands], so it is a command and does not replace the computer
    // of the state section.
    EXPECT_EQ(plan.computer, 3);
    ASSERT_TRUE(plan.has_archive);
    EXPECT_EQ(plan.archive_computer, 9);
    // In the order of the text: disk 7 of the computer, disk 4 of the archive, and the
    // easy_volumes line, which counts as a disk too.
    ASSERT_EQ(plan.disks.size(), 3u);
    const BatchDiskLine& a = plan.disks[1];
    EXPECT_TRUE(a.archive);
    EXPECT_EQ(a.computer, 9);
    // This is 2^32 + 1; cut to 32 bits it would read as 1.
    EXPECT_EQ(a.key, 4294967297u);
    ASSERT_EQ(a.holders.size(), 1u);
    // The word after the letter is the item index there, never a lock.
    EXPECT_EQ(a.holders[0].item, 5u);
    EXPECT_EQ(a.holders[0].lock, 0u);
    // Id 0 is accepted because the holder belongs to an archive; under a computer's disk it is
    // C::kIdCollision.
    EXPECT_EQ(a.holders[0].id, 0u);
    EXPECT_TRUE(plan.disks[2].easy);
    EXPECT_EQ(plan.disks[2].key, 8u);
    EXPECT_FALSE(plan.disks[0].archive);
    EXPECT_EQ(plan.disks[0].holders[0].lock, 0u);
}

// In the block, "ag" is 0x06 and six more a's complete the length word, low byte first; "gi" is
// 0x68, 'h', and "gj" 0x69, 'i'. A text takes four letters per unit: "aaee" is 0x0044, "aaog"
// 0x00E6 and "aaaa" the closing zero.
TEST(BatchText, BlocksAndTextsDecodeToTheirBytes) {
    // A block of 6 bytes: its length word 6, then "hi".
    const std::string block = "agaaaaaagigj";
    BatchPlan plan;
    ASSERT_EQ(ParseBatchText(kHead + "merge_params " + block + "\nmerge_dir aaeeaaogaaaa\n", &plan),
              C::kOk);
    ASSERT_EQ(plan.commands.size(), 2u);
    // The length counts its own four bytes, so two bytes of content make 6, and the word stays at
    // the front of data.
    EXPECT_EQ(plan.commands[0].data, (std::vector<uint8_t>{6, 0, 0, 0, 'h', 'i'}));
    // UTF-16 units, highest nibble first: "D", U+00E6; a zero unit ends it.
    EXPECT_EQ(plan.commands[1].text, std::u16string(u"D\u00e6"));
}

}  // namespace
