// The recorder programs' output lines and what is taken from them.
#include <gtest/gtest.h>

#include "backup/cdrecord/recorder_scan.h"

namespace backupmedia {
namespace {

// Feeds captured-style text from the recorder programs to the line scanners and checks the values
// they return. Most scanners take the whole output at once and hand back a plain result, with
// zero, an empty string or a default where no line fits. The progress scanner differs: it is fed
// piece by piece and keeps its state between calls, so the steps of its table depend on their
// order. Near-miss lines in the tables pin down how exactly a line must match.
TEST(RecorderScan, AtipCapacity) {
    struct Case {
        const char* output;
        uint32_t capacity;
    };
    // Results are sectors less 152. 359849 is capped to 358400 before the subtraction, the
    // twenty-digit number ends at the same cap instead of wrapping, and 100 gives 0 rather than an
    // unsigned underflow. Output without a fitting line gives 333000 - 152, which is also what a
    // stray carriage return or a doubled space leads to. A "No disk" line gives 0 even when a
    // lead-out line follows it.
    const Case cases[] = {
        {"ATIP start of lead out: 359849 (79:59/74)\n", 358400 - 152},
        {"  ATIP start of lead out: 336075 (74:43/00)\n", 336075 - 152},
        {"ATIP start of lead out: 100 (00:01/25)\n", 0},
        {"ATIP start of lead out: 336075 (74:43/00)\r\n", 333000 - 152},
        {"ATIP start of lead out: 336075  (74:43/00)\n", 333000 - 152},
        {"ATIP start of lead out: 99999999999999999999 (x)\n", 358400 - 152},
        {"ATIP start of lead in:   -150 (-0:02/00)\n", kCapacityDvd},
        {"ATIP start of lead in:   -1500 (-0:20/00)\n", 333000 - 152},
        {"ATIP start of lead in:-150 (-0:02/00)\n", 333000 - 152},
        {"Found DVD+RW media (Blu?) here\n", kCapacityDvd},
        {"Found Panasonic DVD-RAM media\n", kCapacityDvd},
        {"Found DVD-R medium\n", 333000 - 152},
        {"found DVD-R media\n", 333000 - 152},
        {"cdrecord: No disk / Wrong disk!\n", 0},
        {"cdrecord: No disk / Wrong disk! \n", 333000 - 152},
        {"cdrecord: No disk / Wrong disk!\r\n", 333000 - 152},
        {"No disk / Wrong disk!\nATIP start of lead out: 336075 (74:43/00)\n", 0},
        {"", 333000 - 152},
        {"\n\n\x01\xff garbage (((\n", 333000 - 152},
        {"ATIP start of lead out: 336075 (", 333000 - 152},
    };
    for (const Case& c : cases) EXPECT_EQ(ScanAtipCapacity(c.output), c.capacity) << c.output;
}

TEST(RecorderScan, DvdProbe) {
    // A carriage return before the line feed is accepted here, unlike in the capacity lines above.
    // Both "Next session start" lines miss, one for its trailing x and one for its leading space,
    // so that field stays 0.
    const DvdProbe p = ScanDvdProbe(
        "Previous session start: 1000\n"
        "Last recorded address: 2000\r\n"
        "Next session start: 3000x\n"
        "Total disc capacity: 2295104\n"
        " Next session start: 4000\n"
        "Emulating multiple sessions on rewritable media\n");
    EXPECT_EQ(p.previous_session_start, 1000u);
    EXPECT_EQ(p.last_recorded, 2000u);
    EXPECT_EQ(p.next_session_start, 0u);
    // The capacity is reduced by a thousandth, rounded down: 2295104 / 1000 = 2295.
    EXPECT_EQ(p.capacity, 2295104u - 2295u);
    EXPECT_TRUE(p.rewritable);
    EXPECT_FALSE(ScanDvdProbe("Total disc capacity: 5\n").rewritable);
}

TEST(RecorderScan, TocAndMultiSession) {
    // The last numbered track with a readable address wins, so the malformed track 3 must not
    // displace 11702; the lout line supplies the lead-out.
    const TableOfContents toc = ScanToc(
        "first: 1 last 2\n"
        "track:   1 lba:         0 (        0) 00:02:00 adr: 1 control: 4 mode: 1\n"
        "track:   2 lba:     11702 (    46808) 02:38:02 adr: 1 control: 4 mode: 1\n"
        "track:lout lba:     23000 (    92000) 05:08:50 adr: 1 control: 4 mode: -1\n"
        "track:   3 lba:x 5 junk\n");
    EXPECT_EQ(toc.last_track_start, 11702u);
    EXPECT_EQ(toc.leadout, 23000u);

    struct Case {
        const char* output;
        uint32_t a, b;
    };
    // The first line that is exactly two numbers counts: 11700,23352 is taken and the later 5,6
    // ignored. A third number or a missing second one leaves both fields 0.
    const Case cases[] = {{"0,11702\n", 0, 11702},
                          {"noise\n11700,23352\r\n5,6\n", 11700, 23352},
                          {"1,2,3\n", 0, 0},
                          {"1,\n", 0, 0}};
    for (const Case& c : cases) {
        const MultiSessionInfo m = ScanMultiSessionInfo(c.output);
        EXPECT_EQ(m.last_session_start, c.a) << c.output;
        EXPECT_EQ(m.next_writable, c.b) << c.output;
    }
}

TEST(RecorderScan, WriteProgress) {
    struct Step {
        const char* piece;
        bool low, burn_free;
    };
    // Each row gives the state after its piece, carried over from the rows before. The fill figure
    // split into "(fif" and "o  80%)" changes the state when its second half arrives. The
    // malformed figures near the end, and the 1% without its closing parenthesis, leave the
    // earlier 30% in force.
    const Step steps[] = {
        {"Track 01:    1 of  300 MB written (fifo 100%) [buf  99%]\r", false, false},
        {"\n", false, false},
        {"Track 01:    2 of  300 MB written (fifo  12%) [buf  99%]\n", true, false},
        {"Track 01:    3 of  300 MB written (fif", true, false},
        {"o  80%) [buf  99%]\n", false, false},
        {"Turning BURN-Free on\n", false, true},
        {"Track 01:    4 of  300 MB written (fifo   3%)\n", false, true},
        {"BURN-Free is OFF.\r\n", false, false},
        {"BURN-Free is offx\n", false, false},
        {"(fifo 24%)\n", true, false},
        // A progress line rewritten after carriage returns counts each
        // figure as it comes, long before its line feed.
        {"\rTrack 01:    5 of  300 MB written (fifo  90%) [buf  99%]", false, false},
        {"\rTrack 01:    6 of  300 MB written (fifo  20%) [buf  99%]", true, false},
        {"\rTrack 01:    7 of  300 MB written (fifo (fifo  30", true, false},
        {"%) [buf  99%]", false, false},
        {"\rTrack 01:    8 of  300 MB written (fifo 9 %) (fifo x%) (fifo  1%", false, false},
        {"\n", false, false},
    };
    WriteProgressScanner scanner;
    for (const Step& s : steps) {
        scanner.Feed(s.piece);
        EXPECT_EQ(scanner.BufferLow(), s.low) << s.piece;
        EXPECT_EQ(scanner.BurnFree(), s.burn_free) << s.piece;
    }
    // An endless line without a line feed stays bounded.
    WriteProgressScanner endless;
    // Ten million characters arrive before the line feed; the scanner must still recognise the
    // figure on the next line.
    for (int i = 0; i < 10000; ++i) endless.Feed(std::string(1000, 'x'));
    endless.Feed("\n(fifo 10%)\n");
    EXPECT_TRUE(endless.BufferLow());
    // So does a progress line that never ends: every figure still counts.
    WriteProgressScanner rewritten;
    for (int i = 0; i < 20000; ++i)
        rewritten.Feed("\rTrack 01:  100 of  300 MB written (fifo  99%) [buf  99%]  4.0x.");
    rewritten.Feed("\rTrack 01:  101 of  300 MB written (fifo   7%) [buf  99%]  4.0x.");
    EXPECT_TRUE(rewritten.BufferLow());
    // 20000 figures of 99% and the final 7% make 20001, so none was dropped or counted twice
    // across the pieces.
    EXPECT_EQ(rewritten.Figures(), 20001u);
}

TEST(RecorderScan, Capabilities) {
    // Values are taken from between the quotes and lose their trailing blanks, as the product
    // shows.
    const DriveCapabilities drive = ScanCapabilities(
        "Vendor_info    : 'HL-DT-ST'\n"
        "Identifikation : 'DVDRAM GH24NSD1 '\r\n"
        "Revision       : 'LG00'\n"
        "Device seems to be: Generic mmc2 DVD-R/DVD-RW.\n");
    EXPECT_EQ(drive.vendor, "HL-DT-ST");
    EXPECT_EQ(drive.product, "DVDRAM GH24NSD1");
    EXPECT_EQ(drive.revision, "LG00");
    EXPECT_FALSE(drive.writer);

    struct Case {
        const char* output;
        bool writer;
    };
    // Either a known device name or a "Does write" line ending in "media" marks a writer; "medium"
    // and "Does not write" do not.
    const Case cases[] = {
        {"Device seems to be: Panasonic CW-7501.\n", true},
        {"  Does write CD-R media\n", true},
        {"  Does write DVD-RAM media\r\n", true},
        {"  Does not write CD-R media\n", false},
        {"  Does write CD-R medium\n", false},
        {"Device seems to be: \n", false},
        {"Vendor_info    : 'SHORT'\n", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ScanCapabilities(c.output).writer, c.writer) << c.output;
    EXPECT_EQ(ScanCapabilities("Vendor_info : 'SHORT'\n").vendor, "");
}

}  // namespace
}  // namespace backupmedia
