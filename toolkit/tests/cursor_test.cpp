// Cursors on the stand-in screen: the stock shapes at their sizes and hot
// spots, custom and PNG cursors, the size limit, the default cursors the
// application makes, and the pointer taking the shape of the window under it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "graphics/cursor.h"
#include "graphics/event_queue.h"
#include "kit/app_kit.h"
#include "kit/widget_kit.h"
#include "test_kit.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_cursor.h"
#include "toolkit/fx_frame.h"
#include "toolkit/fx_picker.h"
#include "toolkit/fx_png.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_window.h"

namespace {

using ToolkitTest::Exactly;

class CursorStage : public ::testing::Test {
protected:
    // The order counts: the desktop hooks and the screen exist before the application is built and
    // created, and the first Pump handles what creation queued before a test starts.
    void SetUp() override {
        FXWindow::installDesktop();
        stage_ = std::make_unique<AppKit::Stage>(AppKit::ModeOf(120, 80, 16));
        feed_ = std::make_unique<AppKit::InputFeed>();
        app_ = std::make_unique<FXApp>(FXString(u"App"), FXString(u"Vendor"));
        AppKit::Init(*app_, {"prog"});
        app_->create();
        AppKit::Pump(*app_);
    }
    // The reverse of SetUp. The members are reset by hand because their own destructors would run
    // only after this method, when uninstallDesktop() has already been called.
    void TearDown() override {
        app_.reset();
        feed_.reset();
        stage_.reset();
        FXWindow::uninstallDesktop();
    }
    // Encodes an opaque white picture of four bytes a pixel. A failed encoding is recorded as a
    // test failure, but the caller still gets whatever bytes there are.
    std::vector<uint8_t> png(int32_t w, int32_t h) {
        std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4, 0xFF), out;
        std::string error;
        EXPECT_TRUE(FXPngEncode(rgba.data(), w, h, out, error)) << error;
        return out;
    }
    std::unique_ptr<AppKit::Stage> stage_;
    std::unique_ptr<AppKit::InputFeed> feed_;
    std::unique_ptr<FXApp> app_;
};

TEST_F(CursorStage, StockShapesHaveTheirSizesAndHotSpots) {
    // Each row holds the shape, its width and height, then the hot spot. Shape 3, for example, is
    // 9 by 17 with its hot spot at 4, 7.
    struct Case {
        uint8_t shape;
        int32_t w, h, hx, hy;
    } cases[] = {{1, 11, 19, 0, 0},  {2, 11, 19, 0, 0},  {3, 9, 17, 4, 7},  {4, 13, 22, 6, 11},
                 {5, 17, 17, 8, 8},  {6, 9, 21, 4, 10},  {7, 21, 9, 10, 4}, {8, 23, 23, 11, 11},
                 {9, 20, 20, 10, 9}, {10, 14, 14, 6, 6}, {11, 14, 14, 7, 6}};
    for (const Case& k : cases) {
        std::vector<const char*> rows;
        int32_t hx = 0, hy = 0;
        ASSERT_TRUE(FXCursor::stockPicture(k.shape, rows, hx, hy));
        // A stock picture is text with one string per row and one character per pixel, so the
        // number of strings is the height and each string's length is the width.
        EXPECT_EQ(int32_t(rows.size()), k.h) << int(k.shape);
        for (const char* r : rows) EXPECT_EQ(int32_t(std::strlen(r)), k.w) << int(k.shape);
        EXPECT_EQ(hx, k.hx);
        EXPECT_EQ(hy, k.hy);
        FXCursor c(app_.get(), k.shape);
        c.create();
        EXPECT_NE(c.backEnd(), nullptr) << int(k.shape);
    }
    std::vector<const char*> rows;
    int32_t hx = 0, hy = 0;
    // The shapes end at 11; a number past the end is answered with false and is not fatal.
    EXPECT_FALSE(FXCursor::stockPicture(12, rows, hx, hy));
}

TEST_F(CursorStage, ApplicationCursorsAreRealCursors) {
    // The application hands out its cursors as a base type, so the cast also proves that a real
    // FXCursor is behind the pointer.
    auto* arrow = dynamic_cast<FXCursor*>(app_->getDefaultCursor(0));
    ASSERT_NE(arrow, nullptr);
    EXPECT_NE(arrow->backEnd(), nullptr);
    auto* wait = dynamic_cast<FXCursor*>(app_->getWaitCursor());
    ASSERT_NE(wait, nullptr);
    EXPECT_EQ(wait->getStockShape(), 4);
}

TEST_F(CursorStage, PointerTakesTheShapeOfTheWindowUnderIt) {
    const std::vector<uint8_t> picture = png(16, 16);
    FXPNGCursor pictured(app_.get(), picture.data(), picture.size(), 3, 4);
    ASSERT_TRUE(pictured.hasPicture());
    auto* w = new FXWindow(app_->getRootWindow(), 0, 10, 10, 30, 30);
    w->create();
    w->show();
    w->setDefaultCursor(&pictured);
    // Handles the creation and showing of the window first, so that the motion below finds it on
    // the screen.
    AppKit::Pump(*app_);
    GrEvent e;
    e.type = GrEventType::Motion;
    // The window covers 10 to 39 on both axes. The point 20, 20 is therefore inside it, and 100,
    // 70 is over the root window, which shows default cursor 0.
    e.x = 20;
    e.y = 20;
    feed_->post(e);
    AppKit::Pump(*app_);
    EXPECT_EQ(GrCursor::current(), pictured.backEnd());
    e.x = 100;
    e.y = 70;
    feed_->post(e);
    AppKit::Pump(*app_);
    EXPECT_EQ(GrCursor::current(), static_cast<FXCursor*>(app_->getDefaultCursor(0))->backEnd());
    // The window still points at the cursor, which lives on this function's stack, so the window
    // has to go first.
    delete w;
}

TEST_F(CursorStage, CustomCursorFromBits) {
    // One byte is one row of eight pixels: 0xFF is a full row and 0x81 sets only the two outer
    // pixels, which draws a hollow square.
    const uint8_t bits[8] = {0xFF, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0xFF};
    FXCursor c(app_.get(), bits, bits, 8, 8, 3, 3);
    c.create();
    ASSERT_NE(c.backEnd(), nullptr);
    c.makeCurrent();
    EXPECT_EQ(GrCursor::current(), c.backEnd());
    c.destroy();
    // Destroying the cursor that is on show must also clear the current pointer, or it would be
    // left pointing at a freed back end.
    EXPECT_EQ(GrCursor::current(), nullptr);
}

// Bytes written by the given save, ready for a load.
template <class Save>
std::vector<uint8_t> Saved(FXApp* app, Save save) {
    FXMemoryStream out(app);
    if (!out.open(nullptr, FXStreamSave)) return {};
    save(out);
    // The count of bytes written is taken before the buffer leaves the stream. It is used in place
    // of size below, so that no unused room at the end of the buffer gets into the result.
    const uint64_t used = out.position();
    uint8_t* data = nullptr;
    uint64_t size = 0;
    // The buffer now belongs to the caller, so it is copied and then released with free, not
    // delete.
    out.takeBuffer(data, size);
    std::vector<uint8_t> bytes(data, data + used);
    free(data);
    return bytes;
}

TEST_F(CursorStage, CursorsGoThroughAStreamWithTheirPixels) {
    // Ten pixels need two bytes a row. Counting from the low bit, 0xFF, 0x03 sets all ten and
    // 0x01, 0x02 only the first and the last, so the source is a hollow frame and the mask a full
    // square.
    const uint8_t source[2 * 10] = {0xFF, 0x03, 0x01, 0x02, 0x01, 0x02, 0x01, 0x02, 0x01, 0x02,
                                    0x01, 0x02, 0x01, 0x02, 0x01, 0x02, 0x01, 0x02, 0xFF, 0x03};
    const uint8_t mask[2 * 10] = {0xFF, 0x03, 0xFF, 0x03, 0xFF, 0x03, 0xFF, 0x03, 0xFF, 0x03,
                                  0xFF, 0x03, 0xFF, 0x03, 0xFF, 0x03, 0xFF, 0x03, 0xFF, 0x03};
    FXCursor custom(app_.get(), source, mask, 10, 10, 4, 5);
    FXCursor stock(app_.get(), 8);
    // The two kinds carry different data: one has pictures of its own, the other is known by its
    // shape number.
    for (FXCursor* original : {&custom, &stock}) {
        SCOPED_TRACE(original->getStockShape());
        std::vector<uint8_t> bytes =
            Saved(app_.get(), [&](FXStream& s) { s.saveObject(original); });
        ASSERT_FALSE(bytes.empty());
        FXMemoryStream in(app_.get());
        ASSERT_TRUE(in.open(bytes.data(), bytes.size(), FXStreamLoad));
        FXObject* made = nullptr;
        in.loadObject(made);
        EXPECT_EQ(in.status(), FXStreamOK);
        in.close();
        // The object made by loadObject is the caller's to delete. A result of another class
        // becomes null in the cast and stops the test at the next line.
        std::unique_ptr<FXCursor> loaded(dynamic_cast<FXCursor*>(made));
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->getApp(), app_.get());
        EXPECT_EQ(loaded->getStockShape(), original->getStockShape());
        EXPECT_EQ(loaded->getWidth(), original->getWidth());
        EXPECT_EQ(loaded->getHeight(), original->getHeight());
        EXPECT_EQ(loaded->getHotX(), original->getHotX());
        EXPECT_EQ(loaded->getHotY(), original->getHotY());
        // The loaded pictures are its own: the cursor is made from them.
        loaded->create();
        EXPECT_NE(loaded->backEnd(), nullptr);
        // Saved again, the pixels are the same bytes.
        EXPECT_EQ(Saved(app_.get(), [&](FXStream& s) { loaded->savePixels(s); }),
                  Saved(app_.get(), [&](FXStream& s) { original->savePixels(s); }));
    }
}

TEST_F(CursorStage, DamagedCursorPixelsAreAFormatErrorAndChangeNothing) {
    // Each case breaks one rule. The size 0 by 0 goes with a stock shape, so there only the number
    // 12 is wrong, one past the last. In the last case the header is valid but five bytes cannot
    // fill even one 8 by 8 picture, so the status is the end of the stream and not a format error.
    const struct {
        const char* what;
        int32_t w, h;
        uint8_t shape;
        uint32_t pictureBytes;
        FXStreamStatus status;
    } cases[] = {
        {"wider than 32", 40, 10, 0, 0, FXStreamFormat},
        {"no height", 8, -3, 0, 0, FXStreamFormat},
        {"unknown stock shape", 0, 0, 12, 0, FXStreamFormat},
        {"pictures cut short", 8, 8, 0, 5, FXStreamEnd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = Saved(app_.get(), [&](FXStream& s) {
            // These are the fields in the order loadPixels reads them: width, height, the two hot
            // spot values and the shape byte, with the picture bytes after them.
            s.saveInt32(c.w).saveInt32(c.h).saveInt32(1).saveInt32(1).saveUInt8(c.shape);
            const std::vector<uint8_t> pictures(c.pictureBytes, 0xFF);
            if (c.pictureBytes) s.saveBytes(pictures.data(), c.pictureBytes);
        });
        // Starts as a stock cursor, so a load that stored some fields before it failed would show
        // in the shape or the width below.
        FXCursor cursor(app_.get(), 3);
        FXMemoryStream in(app_.get());
        ASSERT_TRUE(in.open(bytes.data(), bytes.size(), FXStreamLoad));
        cursor.loadPixels(in);
        EXPECT_EQ(in.status(), c.status);
        in.close();
        EXPECT_EQ(cursor.getStockShape(), 3);
        EXPECT_EQ(cursor.getWidth(), 0);
        cursor.create();
        EXPECT_NE(cursor.backEnd(), nullptr) << "still the I-beam";
    }
}

// The window that holds the pointer grab shows its drag cursor wherever the
// pointer goes, also after a wait cursor ends; letting go shows the cursor
// of the window under the pointer again. The picker's drag cursor (stock
// cursor 16) is this one.
class DragCursors : public WidgetKit::Stage {
protected:
    // The index counts the application's default cursors, not FXCursor's shapes: 16 is valid here
    // although the shapes end at 11. The result is null if the entry is not an FXCursor.
    GrCursor* stock(uint32_t index) {
        auto* c = dynamic_cast<FXCursor*>(app_->getDefaultCursor(index));
        return c ? c->backEnd() : nullptr;
    }
    // Takes the base pointer that windows return for their cursors; a null pointer passes through
    // the cast and gives null.
    static GrCursor* of(FXId* cursor) {
        auto* c = dynamic_cast<FXCursor*>(cursor);
        return c ? c->backEnd() : nullptr;
    }
};

TEST_F(DragCursors, TheGrabbingWindowShowsItsDragCursor) {
    // This window covers 150 to 249 across and 100 to 179 down, so it lies under the point 200,
    // 150 to which each drag goes.
    auto* other = keep(new FXFrame(root_, BORDER_SUNKEN));
    place(other, 150, 100, 100, 80);
    auto* frame = keep(new FXFrame(root_, BORDER_SUNKEN));
    place(frame, 20, 20, 60, 40);
    frame->enable();
    frame->setDefaultCursor(app_->getDefaultCursor(2));
    EXPECT_EQ(frame->getDragCursor(), app_->getDefaultCursor(2)) << "the default one until set";
    frame->setDragCursor(app_->getDefaultCursor(7));
    // Like the drag corner: only a default cursor, which it keeps while it
    // drags.
    auto* plain = keep(new FXFrame(root_, BORDER_SUNKEN));
    place(plain, 90, 20, 40, 30);
    plain->enable();
    plain->setDefaultCursor(app_->getDefaultCursor(10));
    auto* picker = keep(new FXPicker(root_, FXString(u"\tPick color")));
    place(picker, 20, 180, 40, 24);
    EXPECT_EQ(picker->getDragCursor(), app_->getDefaultCursor(16));

    struct Case {
        const char* what;
        FXWindow* window;
        int32_t x, y;
        bool armedByClick;  // the grab outlasts the first click (picker)
        // rest is the cursor expected while the pointer is merely over the window, drag the one
        // expected during the grab. The second case sets no drag cursor, so both are the same.
        GrCursor *rest, *drag;
    } cases[] = {
        {"window", frame, 30, 30, false, stock(2), stock(7)},
        {"default cursor only", plain, 100, 30, false, stock(10), stock(10)},
        {"picker", picker, 30, 190, true, of(picker->getDefaultCursor()), stock(16)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        motion(k.x, k.y);
        EXPECT_EQ(GrCursor::current(), k.rest);
        press(k.x, k.y);
        // Without the grab the cursor checks that follow would say nothing about dragging, so the
        // test stops here if it is absent.
        ASSERT_TRUE(k.window->grabbed());
        EXPECT_EQ(GrCursor::current(), k.drag);
        // The picker keeps its grab after the button comes up, so the drag cursor has to stay with
        // no button held.
        if (k.armedByClick) {
            release(k.x, k.y);
            EXPECT_EQ(GrCursor::current(), k.drag);
        }
        motion(200, 150);
        EXPECT_EQ(GrCursor::current(), k.drag) << "over another window";
        app_->beginWaitCursor(1);
        // The wait cursor goes before the drag cursor. When it ends, the grabbing window's cursor
        // must return, not that of the window under the pointer.
        EXPECT_EQ(GrCursor::current(), of(app_->getWaitCursor()));
        app_->endWaitCursor(0);
        EXPECT_EQ(GrCursor::current(), k.drag) << "after the wait cursor";
        // The picker's first click only armed it, so a second press is needed before the release
        // can end the grab. The other windows still have their button down.
        if (k.armedByClick) press(200, 150);
        release(200, 150);
        EXPECT_FALSE(k.window->grabbed());
        // Letting go brings back the window's own resting cursor, although the pointer is over the
        // other window. The next motion is what switches to that window's cursor.
        EXPECT_EQ(GrCursor::current(), k.rest);
        motion(201, 151);
        EXPECT_EQ(GrCursor::current(), of(other->getDefaultCursor()));
    }
}

using CursorDeathTest = CursorStage;

TEST_F(CursorDeathTest, SizesAboveThirtyTwoAreFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A row of 33 pixels takes five bytes, so ten rows read 50 of these 200 bytes. Only the width
    // breaks the limit.
    static uint8_t bits[40 * 5] = {};
    FXCursor wide(app_.get(), bits, bits, 33, 10, 0, 0);
    // The constructor accepts the size; the limit is checked in create(), so an oversized cursor
    // can exist as long as it is not created.
    EXPECT_DEATH(wide.create(),
                 Exactly("FXCursor::create: cursor exceeds maximum size of 32x32 pixels\n"));
    const std::vector<uint8_t> picture = png(40, 16);
    FXPNGCursor big(app_.get(), picture.data(), picture.size());
    EXPECT_DEATH(big.create(),
                 Exactly("FXPNGCursor::create: cursor exceeds maximum size of 32x32 pixels\n"));
    // Bytes that are not a PNG do not stop the constructor. They leave the cursor without a
    // picture, which hasPicture() reports and create() treats as fatal.
    const uint8_t junk[] = {1, 2, 3};
    FXPNGCursor damaged(app_.get(), junk, sizeof(junk));
    EXPECT_FALSE(damaged.hasPicture());
    EXPECT_DEATH(damaged.create(), Exactly("FXPNGCursor::create: cursor needs source.\n"));
}

}  // namespace
