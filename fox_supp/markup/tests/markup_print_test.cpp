// A document printed on the spool stand-in of a printer: its pages, laid
// side by side, are the document as it paints at the page width, each cut
// at the page height, on white paper with white margins; the document's own
// background stays off the paper; the document is laid out and scrolled as
// before afterwards; a printer that gives out stops the print there.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fox_supp/markup/fxq_page_device.h"
#include "fox_supp/markup/fxq_text_layout.h"
#include "fox_supp/markup/standin/fxq_page_spool.h"
#include "fox_supp/tests/q_stage.h"
#include "graphics/image.h"
#include "testkit/temp_dir.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/tests/kit/boxes.h"

namespace {

// Rows of text on bands of their own colours, then a paragraph that wraps.
std::u16string Document(int rows) {
    std::u16string m;
    const char16_t* colours[] = {u"#F0C0C0", u"#C0F0C0", u"#C0C0F0", u"#F0F0A0"};
    for (int k = 0; k < rows; ++k) {
        m += u"<table width=100% bgcolor=";
        m += colours[k % 4];
        m += u"><tr><td>Row ";
        m += char16_t(u'A' + k);
        m += u" of the report</td></tr></table>";
    }
    m += u"The archive holds three volumes; the last one was written on Monday and "
         u"checked on Tuesday.";
    return m;
}

// 0x00BBGGRR of every pixel of a picture the device painted.
std::vector<uint32_t> Pixels(FXImage& image) {
    GrImage* back = image.backEnd();
    std::vector<uint8_t> rgba(size_t(back->width) * size_t(back->height) * 4);
    back->exportPixels(rgba.data(), 4);
    std::vector<uint32_t> out(size_t(back->width) * size_t(back->height));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint32_t(rgba[4 * i]) | uint32_t(rgba[4 * i + 1]) << 8 |
                 uint32_t(rgba[4 * i + 2]) << 16;
    return out;
}

// A page device that gives out after some pages.
class ShortPrinter final : public FXQPageDevice {
public:
    ShortPrinter(FXQPageDevice& inner, int32_t pages, bool failEnd)
        : inner_(inner), left_(pages), failEnd_(failEnd) {}
    FXRectangle printableArea() const override { return inner_.printableArea(); }
    FXPaintDevice* beginPage() override {
        if (!failEnd_ && left_ == 0) return nullptr;
        return inner_.beginPage();
    }
    bool endPage() override {
        const bool ok = inner_.endPage();
        if (failEnd_ && left_ == 0) return false;
        --left_;
        return ok;
    }

private:
    FXQPageDevice& inner_;
    int32_t left_;
    bool failEnd_;
};

class MarkupPrint : public QKit::Stage {
protected:
    void TearDown() override {
        // The documents use the application's fonts and their windows.
        layouts_.clear();
        QKit::Stage::TearDown();
    }
    FXQTextLayout* make(const std::u16string& markup, int32_t width) {
        auto* top = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        auto* box = new WidgetKit::Box(top, width, 200);
        place(top, 0, 0, width, 200);
        layouts_.push_back(std::make_unique<FXQTextLayout>(box));
        FXQTextLayout* l = layouts_.back().get();
        l->setText(markup);
        l->createResources();
        l->layout(width);
        return l;
    }
    // The whole document painted as a print paints it, at a width.
    std::vector<uint32_t> Whole(FXQTextLayout& l, int32_t width, int32_t& height) {
        l.layout(width);
        height = l.contentHeight();
        FXImage image(app_.get(), nullptr, IMAGE_OWNED, width, height);
        FXPaintDevice* d = FXPaintDevice::open(&image);
        d->setForeground(0xFFFFFFFFu);
        d->fillRectangle(0, 0, width, height);
        l.setScroll(0, 0);
        l.paint(d, FXRectangle(0, 0, int16_t(width), int16_t(height)), 0,
                FXQTextLayout::PaintPrinting);
        FXPaintDevice::close(d);
        return Pixels(image);
    }
    std::vector<std::unique_ptr<FXQTextLayout>> layouts_;
    TestSupport::TempDir spool_;
};

TEST_F(MarkupPrint, PagesAreTheDocumentCutAtThePageHeightOnWhitePaper) {
    struct Case {
        const char* name;
        int rows;
        int32_t pageW, pageH, margin;
    };
    const Case cases[] = {
        {"several pages, the last one part full", 14, 220, 120, 10},
        {"no margin", 14, 200, 100, 0},
        {"one short page", 1, 260, 200, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FXQTextLayout* l = make(Document(c.rows), 300);
        const int32_t printW = c.pageW - 2 * c.margin, printH = c.pageH - 2 * c.margin;
        int32_t height = 0;
        const std::vector<uint32_t> whole = Whole(*l, printW, height);
        l->layout(300);
        ASSERT_GT(height, 0);
        const int32_t want = (height + printH - 1) / printH;

        const std::string folder = spool_.File(std::string("spool-") + std::to_string(c.rows) +
                                               "-" + std::to_string(c.pageW));
        std::filesystem::create_directories(folder);
        FXQPageSpool spool(app_.get(), folder, c.pageW, c.pageH, c.margin);
        ASSERT_EQ(l->print(spool), want);
        ASSERT_EQ(spool.pages().size(), size_t(want));
        for (int32_t k = 0; k < want; ++k) {
            SCOPED_TRACE(k);
            EXPECT_TRUE(std::filesystem::exists(spool.files()[size_t(k)]));
            const std::vector<uint32_t>& page = spool.pages()[size_t(k)];
            size_t wrong = 0, inked = 0;
            for (int32_t y = 0; y < c.pageH; ++y)
                for (int32_t x = 0; x < c.pageW; ++x) {
                    const uint32_t got = page[size_t(y) * size_t(c.pageW) + size_t(x)];
                    const int32_t dx = x - c.margin, dy = y - c.margin + k * printH;
                    const bool inside =
                        dx >= 0 && dx < printW && y >= c.margin && y < c.margin + printH;
                    uint32_t expect = 0xFFFFFF;  // margins and below the end
                    if (inside && dy < height)
                        expect = whole[size_t(dy) * size_t(printW) + size_t(dx)];
                    if (got != expect) ++wrong;
                    if (got != 0xFFFFFF) ++inked;
                }
            EXPECT_EQ(wrong, 0u);
            EXPECT_GT(inked, 0u);
        }
    }
}

TEST_F(MarkupPrint, TheDocumentsBackgroundStaysOffThePaperAndItsLayoutComesBack) {
    FXQTextLayout* l = make(Document(3), 300);
    l->setBackColor(0xFF00FF00u);
    l->layout(300);
    l->setScroll(0, 17);
    const size_t lines = l->lines().size();
    const int32_t width = l->contentWidth(), height = l->contentHeight();

    FXQPageSpool spool(app_.get(), spool_.Path(), 180, 400, 8);
    ASSERT_EQ(l->print(spool), 1);
    for (uint32_t px : spool.pages()[0]) ASSERT_NE(px, 0x00FF00u);
    // Laid out at the narrower page the text took more lines; it is back
    // at its own width now, where it was scrolled to.
    EXPECT_EQ(l->lines().size(), lines);
    EXPECT_EQ(l->contentWidth(), width);
    EXPECT_EQ(l->contentHeight(), height);
    FXImage probe(app_.get(), nullptr, IMAGE_OWNED, 300, 200);
    FXPaintDevice* d = FXPaintDevice::open(&probe);
    l->paint(d, FXRectangle(0, 0, 300, 200), 255, 0);
    FXPaintDevice::close(d);
    // On the screen the document keeps its background.
    size_t green = 0;
    for (uint32_t px : Pixels(probe)) green += px == 0x00FF00u;
    EXPECT_GT(green, 0u);
}

TEST_F(MarkupPrint, NothingPrintableAndAPrinterThatGivesOut) {
    FXQTextLayout* l = make(Document(14), 300);
    {
        // An empty document takes no page; nor does a page without room.
        FXQTextLayout* empty = make(u"", 300);
        FXQPageSpool spool(app_.get(), spool_.Path(), 200, 100, 0);
        EXPECT_EQ(empty->print(spool), 0);
        FXQPageSpool tiny(app_.get(), spool_.Path(), 20, 20, 10);
        EXPECT_EQ(l->print(tiny), 0);
        EXPECT_TRUE(tiny.pages().empty());
    }
    const int32_t lines = int32_t(l->lines().size());
    for (bool failEnd : {false, true}) {
        SCOPED_TRACE(failEnd);
        FXQPageSpool spool(app_.get(), spool_.Path(), 200, 100, 0);
        ShortPrinter printer(spool, 2, failEnd);
        EXPECT_EQ(l->print(printer), 2);
        EXPECT_EQ(spool.pages().size(), failEnd ? 3u : 2u);
        EXPECT_EQ(int32_t(l->lines().size()), lines);
    }
}

// Past 32767 pixels of document the paint device's 16-bit coordinates no
// longer reach: the pages there are printed all the same, each with its
// own lines.
TEST_F(MarkupPrint, PagesBeyondTheDevicesCoordinatesPrintToo) {
    std::u16string m;
    for (int k = 0; k < 5000; ++k) m += u"A line of the log<br>";
    m += u"<table width=100% bgcolor=#C00000><tr><td>The end</td></tr></table>";
    FXQTextLayout* l = make(m, 300);
    FXQPageSpool spool(app_.get(), spool_.Path(), 200, 2000, 0);
    l->layout(200);
    const int32_t height = l->contentHeight();
    ASSERT_GT(height, 36000);
    ASSERT_EQ(l->print(spool), (height + 1999) / 2000);
    for (size_t k = 0; k < spool.pages().size(); ++k) {
        SCOPED_TRACE(k);
        size_t inked = 0;
        for (uint32_t px : spool.pages()[k]) inked += px != 0xFFFFFFu;
        EXPECT_GT(inked, 0u);
    }
    // The closing band is on the last page, below the last lines.
    size_t red = 0;
    for (uint32_t px : spool.pages().back()) red += px == 0x0000C0u;
    EXPECT_GT(red, 0u);
}

}  // namespace
