// Pictures named in mark-up (img, image, icon): members of a resource
// archive made by zip become objects of the document; a name that would
// reach the local file system, a FIFO or damaged data makes none.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file/resource_archive.h"
#include "file/zip_file.h"
#include "fox_supp/markup/fxq_text_layout.h"
#include "fox_supp/tests/q_stage.h"
#include "processor/string.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_png.h"

namespace {

namespace fs = std::filesystem;

using MarkupPicturesIntegration = QKit::Stage;

// Goes through UTF-8, so failure messages and traces show paths and special characters such as
// U+2028 in a form that plain std::string comparisons can handle.
std::string Show(const std::u16string& s) {
    std::string out;
    Processor::String(s.data(), int32_t(s.size())).toUTF8String(out);
    return out;
}

// Each byte of the pixels is 0x80, so pictures made here differ only in size; a 3 by 5 picture has
// 60 bytes of pixels. ASSERT_TRUE needs a void function and leaves only this helper: after a
// failed encoding the calling test runs on with the failure recorded.
void WritePng(const std::string& path, int32_t width, int32_t height) {
    std::vector<uint8_t> rgba(size_t(width * height * 4), 0x80);
    std::vector<uint8_t> png;
    std::string error;
    ASSERT_TRUE(FXPngEncode(rgba.data(), width, height, png, error)) << error;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before zip reads it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
}

TEST_F(MarkupPicturesIntegration, OnlyArchiveMembersBecomePictures) {
    if (!TestSupport::RequireTool("zip")) return;
    TestSupport::TempDir tmp;
    const std::string content = tmp.File("content");
    fs::create_directories(content + "/icons");
    // Each picture has its own width (3, 7, 4 and, outside the archive, 9), so the width found in
    // the document tells which file was loaded.
    WritePng(content + "/icons/a.png", 3, 5);
    WritePng(content + "/icons/b.png", 7, 2);
    WritePng(content + "/icons/o.png", 4, 4);
    // This member is present in the archive but cannot be decoded, which is a different case from
    // a missing name.
    std::ofstream(content + "/icons/bad.png", std::ios::binary) << "not a picture";
    WritePng(tmp.File("outside.png"), 9, 9);
    // The FIFO lies beside the content directory, not in it, so zip never meets it and only a
    // lookup in the local file system could reach it.
    ASSERT_EQ(::mkfifo(tmp.File("fifo.png").c_str(), 0600), 0);
    const std::string zipPath = tmp.File("res.zip");
    // env -C starts zip inside the content directory, so the members are stored as "icons/a.png"
    // and so on, the names that the mark-up below uses.
    const Platform::RunResult r = TestSupport::RunTool(
        {"env", "-C", content, TestSupport::FindTool("zip"), "-q", "-X", "-r", zipPath, "icons"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The result holds two raw pointers, archive and file, which this test deletes at its end. The
    // layouts are handed the archive pointer, so it has to stay valid while they are in use.
    OpenedArchive opened = OpenProgramArchive(Processor::Widen(zipPath.c_str()).c_str());
    ASSERT_NE(opened.archive, nullptr);

    const std::u16string fifo = Processor::Widen(tmp.File("fifo.png").c_str());
    const std::u16string outside = Processor::Widen(tmp.File("outside.png").c_str());
    struct Case {
        std::u16string source;
        bool icon;
        int32_t width, height;  // 0: no object
        bool enabled = true;
        bool overlay = false;
    };
    // The state rows fix an order of precedence: state=disabled beats enabled=true, and enabled,
    // when given, beats disabled, so enabled=1 disabled=1 is enabled. With disabled alone, "true"
    // and "2" disable the picture while "no" leaves it enabled.
    const std::vector<Case> cases = {
        {u"<img src=icons/a.png/>", false, 3, 5},
        {u"<image href=icons/a.png/>", false, 3, 5},
        // "file" wins over "href" and "src".
        {u"<img src=icons/a.png file=icons/b.png/>", false, 7, 2},
        {u"<img src=icons/a.png href=icons/b.png/>", false, 7, 2},
        {u"<icon src=icons/b.png overlay=icons/o.png/>", true, 7, 2, true, true},
        {u"<icon src=icons/b.png overlay=icons/missing.png/>", true, 7, 2},
        {u"<icon overlay=icons/o.png/>", true, 0, 0},
        // Enabled state.
        {u"<img src=icons/a.png state=disabled enabled=true/>", false, 3, 5, false},
        {u"<img src=icons/a.png enabled=false disabled=0/>", false, 3, 5, false},
        {u"<img src=icons/a.png enabled=1 disabled=1/>", false, 3, 5, true},
        {u"<img src=icons/a.png disabled=true/>", false, 3, 5, false},
        {u"<img src=icons/a.png disabled=2/>", false, 3, 5, false},
        {u"<img src=icons/a.png disabled=no/>", false, 3, 5, true},
        // The picture comes at the close, which reads its own words: a
        // closing tag has none.
        {u"<img src=icons/a.png>", false, 0, 0},
        {u"<img src=icons/a.png></img>", false, 0, 0},
        // Nothing of the local file system, nothing damaged or missing.
        {u"<img src='" + outside + u"'/>", false, 0, 0},
        {u"<img src='" + fifo + u"'/>", false, 0, 0},
        {u"<icon src='" + fifo + u"'/>", true, 0, 0},
        {u"<img src=../outside.png/>", false, 0, 0},
        {u"<img src=icons/../icons/a.png/>", false, 0, 0},
        {u"<img src=icons/bad.png/>", false, 0, 0},
        {u"<img src=icons/missing.png/>", false, 0, 0},
        {u"<img/>", false, 0, 0},
    };
    // The clock covers both tables, since each of them names the FIFO.
    const auto start = std::chrono::steady_clock::now();
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.source));
        FXQTextLayout layout;
        layout.setPictureArchive(opened.archive);
        // The letters on both sides show where the object lands in the text and that parsing goes
        // on after the tag.
        layout.setText(u"x" + c.source + u"y");
        // A refused picture must leave no trace in the text either: neither the object character
        // nor the separators around it.
        if (c.width == 0) {
            EXPECT_TRUE(layout.primitives().empty());
            EXPECT_EQ(Show(layout.text()), "xy");
            continue;
        }
        ASSERT_EQ(layout.primitives().size(), 1u);
        // The object is the character U+F805 between two U+2028 separators. With "x" at 0 and the
        // first separator at 1 it stands at 2, the key under which the primitive is looked up
        // next.
        EXPECT_EQ(Show(layout.text()), Show(u"x\u2028\uF805\u2028y"));
        const FXQPrimitive* p = layout.primitives().at(2).get();
        EXPECT_EQ(p->width(), c.width);
        EXPECT_EQ(p->height(), c.height);
        // No block is opened in these sources, so the object belongs to the root.
        EXPECT_EQ(p->block, &layout.root());
        const auto* g = dynamic_cast<const FXQGraphicPrimitive*>(p);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->enabled(), c.enabled);
        if (c.icon) {
            const auto* icon = dynamic_cast<const FXQIconPrimitive*>(p);
            ASSERT_NE(icon, nullptr);
            // An overlay that cannot be loaded does not cost the icon: the row with missing.png
            // still expects the 7 by 2 icon, with a null overlay.
            EXPECT_EQ(icon->overlay != nullptr, c.overlay);
        } else {
            EXPECT_NE(dynamic_cast<const FXQImagePrimitive*>(p), nullptr);
        }
    }

    // Pictures behind a block: the last source named wins, placement bits
    // accumulate; without any picture the block keeps what it had.
    using B = FXQBackImage;
    struct BackCase {
        std::u16string source;
        int32_t width, hoverWidth;  // 0: none; -1: no record at all
        uint32_t placement;
    };
    // Placement words from different attributes are joined, as in Tile, Left and Bottom, but
    // align=right followed by bgimage-align=border expects exactly Border. Placement without a
    // picture makes no record, while a hover picture alone does.
    const std::vector<BackCase> backs = {
        {u"<bgimage src=icons/a.png>", 3, 0, 0},
        {u"<backimage src=icons/a.png file=icons/b.png>", 7, 0, 0},
        {u"<bgimage bgimage-hover=icons/o.png>", 0, 4, 0},
        {u"<bgimage bgicon=icons/b.png align=center valign=top>", 7, 0, B::Center | B::Top},
        {u"<bgimage src=icons/a.png bgimage-style=tile bgimage-align=left bgimage-valign=bottom>",
         3, 0, B::Tile | B::Left | B::Bottom},
        {u"<bgimage src=icons/a.png halign=stretch valign=center_y>", 3, 0,
         B::Stretch | B::CenterY},
        {u"<bgimage src=icons/a.png align=right bgimage-align=border>", 3, 0, B::Border},
        {u"<bgimage src=icons/a.png src=''>", -1, 0, 0},
        {u"<bgimage src='" + fifo + u"'>", -1, 0, 0},
        {u"<bgimage src=../outside.png>", -1, 0, 0},
        {u"<bgimage align=center>", -1, 0, 0},
    };
    for (const BackCase& c : backs) {
        SCOPED_TRACE(Show(c.source));
        FXQTextLayout layout;
        layout.setPictureArchive(opened.archive);
        // The div gives the tag an open block other than the root, so the checks can tell that the
        // record goes to the enclosing block and not to the root.
        layout.setText(u"<div>" + c.source + u"x</div>");
        ASSERT_EQ(layout.root().children.size(), 1u);
        const FXQBackImage* record = layout.root().children[0]->backImage.get();
        EXPECT_EQ(layout.root().backImage, nullptr);
        if (c.width < 0) {
            EXPECT_EQ(record, nullptr);
            continue;
        }
        ASSERT_NE(record, nullptr);
        // A record may hold only one of the two pictures; a null one counts as width 0, as in the
        // row with bgimage-hover alone.
        EXPECT_EQ(record->image ? record->image->getWidth() : 0, c.width);
        EXPECT_EQ(record->hover ? record->hover->getWidth() : 0, c.hoverWidth);
        EXPECT_EQ(record->placement, c.placement);
    }
    // A picture without a picture leaves the earlier one of the block.
    {
        FXQTextLayout layout;
        layout.setPictureArchive(opened.archive);
        // No block is open here, so both tags address the root. The second name is refused, and
        // the record with the 3 wide picture stays.
        layout.setText(std::u16string(u"<bgimage src=icons/a.png><bgimage src=../x>"));
        ASSERT_NE(layout.root().backImage, nullptr);
        EXPECT_EQ(layout.root().backImage->image->getWidth(), 3);
    }
    // The water image: the last one loaded; a refused one changes nothing.
    {
        FXQTextLayout layout;
        layout.setPictureArchive(opened.archive);
        // The first tag loads the 7 wide picture, and the refused second one must not clear it.
        // Unlike img, a water image adds no character and no primitive to the document.
        layout.setText(std::u16string(u"<waterimage src=icons/b.png/>x<waterimage src=../x/>"));
        ASSERT_NE(layout.waterImage(), nullptr);
        EXPECT_EQ(layout.waterImage()->getWidth(), 7);
        EXPECT_EQ(Show(layout.text()), "x");
        EXPECT_TRUE(layout.primitives().empty());
        // Without a close the tag loads nothing. The null result also shows that setText drops the
        // water image of the text before.
        layout.setText(std::u16string(u"<waterimage src=icons/b.png>"));
        EXPECT_EQ(layout.waterImage(), nullptr);
    }

    // A FIFO opened for reading would wait for a writer for good.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The layouts were local to the loops and blocks above, so none is left that holds the archive
    // pointer.
    delete opened.archive;
    delete opened.file;
}

}  // namespace
