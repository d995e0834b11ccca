#include "processor/nls/break_iterator.h"

#include <unicode/brkiter.h>

#include <memory>

namespace Processor {
namespace {

class ICUBreakIterator final : public BreakIterator {
public:
    explicit ICUBreakIterator(icu::BreakIterator* it) : it_(it) {}
    void SetText(const String& text) override {
        // ICU keeps a reference to the text, not a copy.
        text_ = text;
        it_->setText(text_);
        pos_ = it_->first();
    }
    void Next() override {
        if (IsValid()) pos_ = it_->next();
    }
    void Previous() override {
        if (IsValid()) pos_ = it_->previous();
    }
    bool IsValid() const override { return it_ && pos_ != icu::BreakIterator::DONE; }
    int32_t Position() const override { return pos_; }

private:
    std::unique_ptr<icu::BreakIterator> it_;
    String text_;
    int32_t pos_ = 0;
};

class PathBreakIterator final : public BreakIterator {
public:
    void SetText(const String& text) override {
        text_ = text;
        pos_ = 0;
    }
    void Next() override {
        const uint32_t len = uint32_t(text_.length());
        if (pos_ >= len) {
            ++pos_;
            return;
        }
        do {
            ++pos_;
        } while (pos_ < len && text_.charAt(int32_t(pos_)) != u'/');
    }
    void Previous() override {}
    bool IsValid() const override { return !text_.isEmpty() && pos_ <= uint32_t(text_.length()); }
    int32_t Position() const override { return int32_t(pos_); }

private:
    String text_;
    uint32_t pos_ = 0;
};

}  // namespace

BreakIterator* BreakIterator::create(int32_t kind) {
    if (kind == 2) return new PathBreakIterator();
    if (kind != 0 && kind != 1) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::getDefault();
    std::unique_ptr<icu::BreakIterator> it(
        kind == 0 ? icu::BreakIterator::createLineInstance(locale, status)
                  : icu::BreakIterator::createWordInstance(locale, status));
    if (U_FAILURE(status) || !it) return nullptr;
    return new ICUBreakIterator(it.release());
}

}  // namespace Processor
