// The subformats of the message format, one per type word.
#pragma once

#include <memory>

#include "processor/nls/message_format.h"

namespace Processor {

class SubformatSimple final : public SubformatBase {
public:
    int32_t Format(const Variant& arg, String& out, const String* fields,
                   int32_t field_count) override;

private:
    std::unique_ptr<NumberFormat> number_;
    std::unique_ptr<DateFormat> date_;
};

class SubformatNumber final : public SubformatBase {
public:
    int32_t Format(const Variant& arg, String& out, const String* fields,
                   int32_t field_count) override;
};

class SubformatDate final : public SubformatBase {
public:
    explicit SubformatDate(int32_t kind) : kind_(kind) {}
    int32_t Format(const Variant& arg, String& out, const String* fields,
                   int32_t field_count) override;
    // The format the last placeholder used (tests).
    const DateFormat* Cached() const { return cached_.get(); }

private:
    int32_t kind_;
    std::unique_ptr<DateFormat> cached_;
    int32_t cached_style_ = -1;
};

class SubformatChoice : public SubformatBase {
public:
    int32_t Format(const Variant& arg, String& out, const String* fields,
                   int32_t field_count) override;
    // Appends text and gives out's new length when the case holds; -1 when
    // it does not.
    virtual int32_t TestCase(const Variant& arg, String& out, const String& limit,
                             const String& relation, const String& text);

protected:
    // Runs the case scanner over the cases; gives TestCase's result of the
    // first case that held, or -1.
    int32_t Scan(const Variant& arg, String& out, const String& cases);
    // The limit text as a whole number.
    double Limit(const String& limit);
    // The value a choice compares.
    static double ChoiceValue(const Variant& arg);

private:
    std::unique_ptr<NumberFormat> parser_;
};

class SubformatConcord final : public SubformatChoice {
public:
    int32_t Format(const Variant& arg, String& out, const String* fields,
                   int32_t field_count) override;
    int32_t TestCase(const Variant& arg, String& out, const String& limit, const String& relation,
                     const String& text) override;
    // The plural form (0, 1 or 2) of value under the catalogue's rule.
    static int32_t PluralForm(double value);

private:
    int32_t form_ = 0;
    String remembered_;
};

class SubformatSize final : public SubformatBase {
public:
    SubformatSize() : size_(SizeFormat::create()) {}
    int32_t Format(const Variant& arg, String& out, const String* fields,
                   int32_t field_count) override;

private:
    std::unique_ptr<SizeFormat> size_;
};

class SubformatEllipsis final : public SubformatBase {
public:
    int32_t Format(const Variant& arg, String& out, const String* fields,
                   int32_t field_count) override;
};

class SubformatPathEllipsis final : public SubformatBase {
public:
    int32_t Format(const Variant& arg, String& out, const String* fields,
                   int32_t field_count) override;
};

}  // namespace Processor
