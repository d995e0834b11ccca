// The disk widgets' fixture: the application stage with the layer's file
// systems registered, real MBR disks made by sfdisk and mkfs, opened as the
// layer's emulated computer, and a disk browser with a graph on the screen.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/dagui/fxq_da_colors.h"
#include "products/imager/dagui/fxq_da_graph_view.h"
#include "products/imager/dagui/tests/da_stage.h"
#include "testkit/shared_images.h"
#include "testkit/tools.h"
#include "toolkit/fx_composite.h"
#include "toolkit/fx_packer.h"

namespace DaKit {

// A 64 MiB MBR disk: ext2 "BOOT" and FAT "DATA" primaries, an extended
// partition with an ext2 logical and a tiny logical, free space inside the
// extended partition and at the end of the disk.
constexpr const char* kMbrLayout =
    "label: dos\n"
    "start=2048, size=20480, type=83\n"
    "start=22528, size=16384, type=6\n"
    "start=40960, size=61440, type=5\n"
    "start=43008, size=8192, type=83\n"
    "start=53248, size=64, type=83\n";

class DiskStage : public Stage<> {
protected:
    void SetUp() override {
        Stage<>::SetUp();
        processors_ = std::make_unique<TestSupport::RegisteredProcessors>();
        DaProcessor::SetFsRegistry(&DaProcessor::TheResizerRegistry());
        FXQDaColors::resetColors();
        FXQDaBaseGraphView::resetDiskColumnWidth();
    }
    void TearDown() override {
        // The views (and their browsers) go before the layer.
        while (!windows_.empty()) {
            drop(windows_.back());
            windows_.pop_back();
        }
        pump();
        if (browser_) browser_->Release();
        browser_ = nullptr;
        FXQDaColors::resetColors();
        Stage<>::TearDown();
        DaProcessor::SetFsRegistry(nullptr);
        processors_.reset();
    }
    bool Open(const std::vector<std::string>& images) {
        da_use_emulated_images(images);
        da_set_param(DaParam::kOpenEmulated, 0);
        return da_get_param(DaParam::kError) == 0 && da_get_param(DaParam::kComputer) != 0;
    }
    // The MBR disk of kMbrLayout with its file systems; empty when a tool
    // is missing (the test has then been skipped).
    std::string MakeMbrDisk(const std::string& name) {
        if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext2", "mkfs.fat"})) return {};
        const std::string img = TestSupport::MakeImage(name, 64ull << 20);
        EXPECT_TRUE(TestSupport::Sfdisk(img, kMbrLayout));
        TestSupport::RunOutput({"mkfs.ext2", "-q", "-F", "-L", "BOOT", "-E",
                                "offset=" + std::to_string(2048ull * 512), img, "10240"});
        TestSupport::RunOutput(
            {"mkfs.fat", "-n", "DATA", "--offset", "22528", img, std::to_string(16384 / 2)});
        return img;
    }
    // A top window dropped before the layer stops (its items hold the
    // layer's objects).
    template <class W>
    W* hold(W* window) {
        keep(window);
        windows_.push_back(window);
        return window;
    }
    FXQDaBrowser* Browser() {
        if (!browser_) {
            browser_ = new FXQDaBrowser(qapp_);
            browser_->AddRef();
        }
        return browser_;
    }
    // A graph of the browser in a window of the width, at (x, y).
    FXQDaGraphView* Show(int32_t w, uint32_t options = 0, int32_t x = 0, int32_t y = 0) {
        auto* top = hold(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        // The view fills its window, as the pages that show it ask.
        auto* view = new FXQDaGraphView(top, Browser(), options | HINT_FILL_X | HINT_FILL_Y);
        place(top, x, y, w, 60);
        pump();
        const int32_t h = view->getDefaultHeight(w);
        place(top, x, y, w, h);
        pump();
        return view;
    }
    static std::vector<FXQDaGraphViewItem*> Items(FXQDaGraphView* view, size_t line = 0) {
        std::vector<FXQDaGraphViewItem*> out;
        const auto& lines = view->root().children();
        if (line >= lines.size()) return out;
        if (auto* c = dynamic_cast<FXQContainer*>(lines[line]))
            for (FXQTerminal* t : c->children())
                if (auto* i = dynamic_cast<FXQDaGraphViewItem*>(t)) out.push_back(i);
        return out;
    }
    static std::vector<FXQDaGraphHolderItem*> Blocks(FXQDaGraphView* view, size_t line = 0) {
        std::vector<FXQDaGraphHolderItem*> out;
        for (FXQDaGraphViewItem* i : Items(view, line))
            if (auto* h = dynamic_cast<FXQDaGraphHolderItem*>(i)) out.push_back(h);
        return out;
    }
    // A click in the middle of an element, by its place on the screen.
    void ClickOn(FXQDaGraphView* view, FXQTerminal* element) {
        int64_t x = 0, y = 0;
        element->toContent(x, y);
        view->contentToWindow(x, y);
        int32_t sx = 0, sy = 0;
        view->screenOrigin(sx, sy);
        const int32_t px = sx + int32_t(x) + element->getWidth() / 2;
        const int32_t py = sy + int32_t(y) + element->getHeight() / 2;
        motion(px, py);
        press(px, py);
        release(px, py);
    }

    std::unique_ptr<TestSupport::RegisteredProcessors> processors_;
    FXQDaBrowser* browser_ = nullptr;
    std::vector<FXWindow*> windows_;
};

}  // namespace DaKit
