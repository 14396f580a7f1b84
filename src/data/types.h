// Field types of the record buffers and the globals: fixed-length blank-padded strings,
// packed decimals, and a typed reference that lets the screen and report services read and
// assign any variable through the ordinary assignment conversions.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tv {

// Compares two strings byte by byte as unsigned characters, the shorter one padded with
// blanks; letter case is significant.  Returns <0, 0 or >0.
int compareText(std::string_view a, std::string_view b);

// STRING(n): n characters, blank-padded on the right, no terminator.  Assigning a longer
// string cuts it, a shorter one is padded with blanks.
template <std::size_t N>
struct Str {
    static_assert(N > 0);
    static constexpr std::size_t size = N;
    std::array<char, N> bytes;

    Str() { bytes.fill(' '); }
    Str(std::string_view s) { assign(s); }    // NOLINT: assignment from text is the norm
    Str(const char* s) { assign(s); }         // NOLINT
    Str(const std::string& s) { assign(s); }  // NOLINT
    template <std::size_t M>
    Str(const Str<M>& o) {  // NOLINT
        assign(o.view());
    }
    Str& operator=(std::string_view s) {
        assign(s);
        return *this;
    }
    Str& operator=(const char* s) {
        assign(s);
        return *this;
    }
    Str& operator=(const std::string& s) {
        assign(s);
        return *this;
    }
    template <std::size_t M>
    Str& operator=(const Str<M>& o) {
        assign(o.view());
        return *this;
    }

    void assign(std::string_view s) {
        std::size_t n = s.size() < N ? s.size() : N;
        for (std::size_t i = 0; i < n; ++i) bytes[i] = s[i];
        for (std::size_t i = n; i < N; ++i) bytes[i] = ' ';
    }
    std::string_view view() const { return {bytes.data(), N}; }
    // The value without its trailing blanks.
    std::string trimmed() const {
        std::size_t n = N;
        while (n > 0 && bytes[n - 1] == ' ') --n;
        return std::string(bytes.data(), n);
    }
    bool blank() const {
        for (char c : bytes)
            if (c != ' ') return false;
        return true;
    }
    char* data() { return bytes.data(); }
    const char* data() const { return bytes.data(); }
    char& operator[](std::size_t i) { return bytes[i]; }
    char operator[](std::size_t i) const { return bytes[i]; }

    template <std::size_t M>
    bool operator==(const Str<M>& o) const {
        return compareText(view(), o.view()) == 0;
    }
    bool operator==(std::string_view o) const { return compareText(view(), o) == 0; }
    template <std::size_t M>
    std::strong_ordering operator<=>(const Str<M>& o) const {
        return compareText(view(), o.view()) <=> 0;
    }
    std::strong_ordering operator<=>(std::string_view o) const {
        return compareText(view(), o) <=> 0;
    }
};

// DECIMAL(d): an integer of at most d decimal digits, stored packed (see records.cpp).
template <int D>
struct Decimal {
    static_assert(D > 0 && D <= 18);
    static constexpr int digits = D;
    static constexpr std::size_t width = (D + 2) / 2;
    std::int64_t value = 0;
    bool operator==(const Decimal&) const = default;
};

// Writes and reads a packed decimal of d digits: sign half-byte first (bit 0x80 of the first
// byte set means negative), then the digits most significant first.  Magnitudes of more than
// d digits keep their lowest d digits.  A half-byte above 9 is not a valid digit: unpackDecimal
// reads it as 9 and reports it through `ok`.
void packDecimal(std::int64_t v, int digits, std::uint8_t* out);
std::int64_t unpackDecimal(const std::uint8_t* in, int digits, bool* ok = nullptr);

enum class VarType : std::uint8_t { String, Byte, Short, Long, Real, Decimal };

// A reference to a program variable (a record field, a global or a procedure's local) that
// the screen and report services show and assign.  Reads and writes go through the ordinary
// assignment conversions: a number assigned to a string is written as plain decimal text,
// a string assigned to a number takes the number its text starts with (blank counts as 0).
struct VarRef {
    VarType type = VarType::String;
    void* ptr = nullptr;
    std::uint16_t len = 0;  // characters, for strings
    int decDigits = 0;      // for decimals

    VarRef() = default;
    template <std::size_t N>
    VarRef(Str<N>& s) : type(VarType::String), ptr(s.data()), len(N) {}  // NOLINT
    VarRef(std::uint8_t& v) : type(VarType::Byte), ptr(&v) {}            // NOLINT
    VarRef(std::int16_t& v) : type(VarType::Short), ptr(&v) {}           // NOLINT
    VarRef(std::int32_t& v) : type(VarType::Long), ptr(&v) {}            // NOLINT
    VarRef(double& v) : type(VarType::Real), ptr(&v) {}                  // NOLINT
    template <int D>
    VarRef(Decimal<D>& v) : type(VarType::Decimal), ptr(&v.value), decDigits(D) {}  // NOLINT

    bool valid() const { return ptr != nullptr; }
    bool isString() const { return type == VarType::String; }

    std::string text() const;  // strings: all len characters; numbers: plain decimal text
    double number() const;     // numbers: the value; strings: the number their text shows
    void setText(std::string_view s) const;
    void setNumber(double v) const;  // integers round half away from zero and saturate
};

// Plain decimal text of a number the way assignment to a string writes it: integers without
// a point, other values with up to 14 significant digits and no trailing zeros.
std::string numberText(double v);
// The number at the start of a text (leading blanks skipped, optional sign, digits, point);
// a text without one counts as 0.
double textNumber(std::string_view s);

}  // namespace tv
