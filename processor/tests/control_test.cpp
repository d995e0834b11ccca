#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "processor/control.h"
#include "processor/operation_context.h"
#include "processor/tests/trace_test_support.h"

namespace {

using Processor::AutoRef;
using Processor::Control;
using Processor::OperationContext;
using Processor::OperationContextImpl;
using Processor::SizeControl;
using Processor::String;

class PlainControl : public Control {
public:
    using Control::Control;
    int32_t GetText(String& t) override {
        t = String(u"x");
        return 1;
    }
    void SetText(const String&) override {}
};

struct CountingListener : Processor::ControlListener {
    void ControlChanged(uint32_t reason) override { reasons.push_back(reason); }
    std::vector<uint32_t> reasons;
};

TEST(ControlTest, PlainDefaults) {
    PlainControl c(nullptr);
    EXPECT_TRUE(c.IsAtMinimum());
    EXPECT_TRUE(c.IsAtMaximum());
    EXPECT_EQ(c.MaxLength(), 2147483647);
    EXPECT_EQ(c.GetValue(), 0.0);
    EXPECT_FALSE(c.Refresh(0));
    c.StepUp();
    c.StepDown();
    c.Changed(0);  // no context: nothing
    EXPECT_EQ(c.GetValue(), 0.0);
}

TEST(ControlTest, ListenersInOrderAndTwice) {
    PlainControl c(nullptr);
    CountingListener a, b;
    c.AddListener(&a);
    c.AddListener(&b);
    c.AddListener(&a);
    c.NotifyListeners(9);
    EXPECT_EQ(a.reasons, (std::vector<uint32_t>{9, 9}));
    c.RemoveListener(&a);
    c.RemoveListener(&a);
    c.RemoveListener(&a);  // absent: nothing
    c.NotifyListeners(1);
    EXPECT_EQ(a.reasons.size(), 2u);
    EXPECT_EQ(b.reasons, (std::vector<uint32_t>{9, 1}));
}

class Sized : public SizeControl {
public:
    using SizeControl::SizeControl;
    double GetValue() override { return value; }
    void SetValue(double v) override { value = v; }
    double value = 0;
};

TEST(ControlTest, StepFor) {
    struct Case {
        uint32_t flags;
        double value;
        uint32_t step;
    };
    const Case cases[] = {{1, 1000000.0, 50000},
                          {0, 1000000.0, 1},
                          {1, 10.0, 0},
                          {1, -1000.0, 50},
                          {1, 1e12, 4294967295u}};
    for (const Case& c : cases) {
        Sized s(nullptr, c.flags);
        EXPECT_EQ(s.StepFor(c.value), c.step) << c.value;
    }
}

TEST(ControlTest, TextKeepsTheShownUnit) {
    TraceTest::InstallCatalogue();
    Sized s(nullptr, 0);
    s.value = 3.0 * 1024 * 1024 * 1024 + 512.0 * 1024 * 1024;  // 3.5 GB
    String shown;
    int32_t length = s.GetText(shown);
    EXPECT_EQ(length, shown.length());
    EXPECT_EQ(shown.ToU16(), u"3.5 GB");
    EXPECT_EQ(s.ShownUnit(), 3);
    s.SetText(u"2");  // read in the unit shown
    EXPECT_EQ(s.value, 2.0 * 1024 * 1024 * 1024);
    s.SetText(shown);
    EXPECT_EQ(s.value, 3.5 * 1024 * 1024 * 1024);
}

// The disk-administration controls of a create operation, over a parameter
// store that stands in for the administration state: the size of the new
// partition and the free space after it within a fixed region.
struct FakeAdminState {
    std::map<std::string, uint32_t> params{
        {"size", 100}, {"region", 1000}, {"minimum", 10}, {"maximum", 1000}, {"sector_size", 512}};
    uint32_t Get(const std::string& p) {
        if (p == "free_after") return params["region"] - params["size"];
        return params[p];
    }
};

class DaValueDouble : public SizeControl {
public:
    DaValueDouble(OperationContext* ctx, FakeAdminState& st, std::string set, std::string read,
                  uint32_t flags)
        : SizeControl(ctx, flags),
          st_(st),
          set_(std::move(set)),
          read_(std::move(read)),
          value_(st.Get(read_)) {}
    void StepUp() override {
        st_.params[set_] = value_ + StepFor(value_);
        Changed(0);
    }
    void StepDown() override {
        uint32_t step = StepFor(value_);
        st_.params[set_] = value_ > step ? value_ - step : 0;
        Changed(0);
    }
    bool IsAtMinimum() override { return set_ == "size" && value_ <= st_.Get("minimum"); }
    bool IsAtMaximum() override { return set_ == "size" && st_.Get("maximum") <= value_; }
    double GetValue() override {
        return (Flags() & 4) ? double(value_) * st_.Get("sector_size") : value_;
    }
    void SetValue(double v) override { st_.params[set_] = uint32_t(v / st_.Get("sector_size")); }
    bool Refresh(uint32_t) override {
        uint32_t now = st_.Get(read_);
        bool changed = now != value_;
        value_ = now;
        return changed;
    }
    uint32_t value() const { return value_; }

private:
    FakeAdminState& st_;
    std::string set_, read_;
    uint32_t value_;
};

class OrderedControl : public PlainControl {
public:
    OrderedControl(OperationContext* ctx, std::vector<int>& log, int id)
        : PlainControl(ctx), log_(log), id_(id) {}
    ~OrderedControl() override { log_.push_back(-id_); }
    bool Refresh(uint32_t reason) override {
        log_.push_back(id_);
        last_reason = reason;
        return false;
    }
    uint32_t last_reason = 0;

private:
    std::vector<int>& log_;
    int id_;
};

TEST(ControlTest, ContextRefreshesInKeyOrderAndOwnsItsControls) {
    std::vector<int> log;
    OrderedControl* first = nullptr;
    {
        AutoRef<OperationContextImpl> ctx(new OperationContextImpl);
        ctx->RegisterControl(2, new OrderedControl(ctx.Raw(), log, 2));
        first = static_cast<OrderedControl*>(
            ctx->RegisterControl(1, new OrderedControl(ctx.Raw(), log, 1)));
        EXPECT_EQ(ctx->GetControl(1), first);
        EXPECT_EQ(ctx->GetControl(7), nullptr);
        ctx->RefreshControls(5);
        EXPECT_EQ(log, (std::vector<int>{1, 2}));
        first->Changed(123);  // any reason: everything refreshes with 0xffffffff
        EXPECT_EQ(first->last_reason, 0xffffffffu);
        log.clear();
    }
    EXPECT_EQ(log, (std::vector<int>{-1, -2}));  // deleted in key order with the context
}

// Registrations over taken keys: every control the context was given is
// deleted exactly once with it (never leaked, never twice), and only the
// controls still stored are refreshed and found.
TEST(ControlTest, ContextOwnsReplacedControlsOnce) {
    struct Step {
        uint32_t key;
        int control;  // index into the controls of the case
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<int> refreshed;  // ids asked by RefreshControls, in order
        std::vector<int> deleted;    // destructor log when the context goes
    };
    const Case cases[] = {
        {"replaced under its key", {{1, 1}, {1, 2}}, {2}, {-2, -1}},
        {"same control twice", {{1, 1}, {1, 1}}, {1}, {-1}},
        {"one control under two keys", {{1, 1}, {2, 1}}, {1, 1}, {-1}},
        {"replaced, then stored again", {{1, 1}, {1, 2}, {3, 1}}, {2, 1}, {-2, -1}},
        {"replaced twice", {{2, 1}, {2, 2}, {2, 3}, {1, 4}}, {4, 3}, {-4, -3, -1, -2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> log;
        {
            AutoRef<OperationContextImpl> ctx(new OperationContextImpl);
            std::map<int, OrderedControl*> made;
            for (const Step& s : c.steps) {
                OrderedControl*& ctl = made[s.control];
                if (!ctl) ctl = new OrderedControl(ctx.Raw(), log, s.control);
                EXPECT_EQ(ctx->RegisterControl(s.key, ctl), ctl);
                EXPECT_EQ(ctx->GetControl(s.key), ctl);
            }
            ctx->RefreshControls(0);
            EXPECT_EQ(log, c.refreshed);
            log.clear();
        }
        EXPECT_EQ(log, c.deleted);
    }
}

TEST(ControlTest, ChangeOfOneRefreshesTheOthers) {
    FakeAdminState st;
    AutoRef<OperationContextImpl> ctx(new OperationContextImpl);
    auto* size = static_cast<DaValueDouble*>(
        ctx->RegisterControl(1, new DaValueDouble(ctx.Raw(), st, "size", "size", 6)));
    auto* after = static_cast<DaValueDouble*>(
        ctx->RegisterControl(3, new DaValueDouble(ctx.Raw(), st, "after", "free_after", 6)));
    CountingListener size_view, after_view;
    size->AddListener(&size_view);
    after->AddListener(&after_view);

    size->StepUp();
    EXPECT_EQ(size->value(), 101u);
    EXPECT_EQ(after->value(), 899u);
    EXPECT_EQ(size_view.reasons, (std::vector<uint32_t>{0xffffffff}));
    EXPECT_EQ(after_view.reasons, (std::vector<uint32_t>{0xffffffff}));
    EXPECT_EQ(size->GetValue(), 101.0 * 512);

    st.params["size"] = 10;
    ctx->RefreshControls(Processor::kRefreshAll);
    EXPECT_TRUE(size->IsAtMinimum());
    EXPECT_FALSE(after->IsAtMinimum());  // limits belong to the size only
    size->StepDown();
    EXPECT_EQ(size->value(), 9u);
}

TEST(ControlTest, ChangedAfterTheContextIsGone) {
    FakeAdminState st;
    std::vector<int> log;
    auto* ctx = new OperationContextImpl;
    ctx->AddRef();
    OrderedControl loose(ctx, log, 1);  // never registered: outlives the context
    ctx->Release();
    loose.Changed(0);
    EXPECT_TRUE(log.empty());
}

}  // namespace
