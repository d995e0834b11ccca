// Plain trace callbacks bound to one object. The trace registry takes
// callbacks without a context, so each binding is one slot of a fixed table
// with its own three functions (text, fields, error) that look their target
// up in the slot. No code is generated at run time.
//
// T needs writeText, writeEvent and writeError with the signatures of the
// trace callbacks. At most N objects of T are bound at one time; a further
// Bind fails.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>

#include "processor/trace.h"

namespace Processor {

template <class T, size_t N = 32>
class TraceCallbackTable {
public:
    struct Binding {
        size_t slot = N;  // N: not bound
        Trace::TextCallback text = nullptr;
        Trace::FieldsCallback fields = nullptr;
        Trace::ErrorCallback error = nullptr;
        explicit operator bool() const { return slot < N; }
    };

    static Binding Bind(T* target) {
        std::lock_guard<std::mutex> lock(Mutex());
        for (size_t i = 0; i < N; ++i) {
            T* expected = nullptr;
            if (Slots()[i].compare_exchange_strong(expected, target)) return Make(i);
        }
        return Binding();
    }

    // The slot is free again; a call still arriving on it does nothing.
    static void Release(Binding& binding) {
        if (binding.slot < N) Slots()[binding.slot].store(nullptr);
        binding = Binding();
    }

private:
    static std::array<std::atomic<T*>, N>& Slots() {
        static std::array<std::atomic<T*>, N> slots{};
        return slots;
    }
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }

    template <size_t I>
    static void Text(int32_t level, uint32_t module, uint32_t code, const char16_t* text) {
        if (T* t = Slots()[I].load()) t->writeText(level, module, code, text);
    }
    template <size_t I>
    static void Fields(int32_t level, uint32_t module, uint32_t code, const char16_t* text,
                       const TraceField* fields, uint32_t count) {
        if (T* t = Slots()[I].load()) t->writeEvent(level, module, code, text, fields, count);
    }
    template <size_t I>
    static void Error(int32_t level, const Common::Error& error) {
        if (T* t = Slots()[I].load()) t->writeError(level, error);
    }

    template <size_t... I>
    static Binding MakeFrom(size_t i, std::index_sequence<I...>) {
        static constexpr Trace::TextCallback texts[] = {&Text<I>...};
        static constexpr Trace::FieldsCallback fields[] = {&Fields<I>...};
        static constexpr Trace::ErrorCallback errors[] = {&Error<I>...};
        Binding b;
        b.slot = i;
        b.text = texts[i];
        b.fields = fields[i];
        b.error = errors[i];
        return b;
    }
    static Binding Make(size_t i) { return MakeFrom(i, std::make_index_sequence<N>()); }
};

}  // namespace Processor
