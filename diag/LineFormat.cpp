#include "diag/LineFormat.h"

#include <bit>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "platform/ClassicLocale.h"

namespace qbx::diag {
namespace {

// A width or precision beyond this is left to vsnprintf (which fails on
// one that does not fit an int).
constexpr int kMaxField = 1 << 20;

// The text as it is made: what fits is stored, the whole length counted.
class Sink {
public:
    Sink(char *out, size_t size) : start_(out), next_(out), end_(size ? out + size - 1 : out) {}

    void Put(const char *text, size_t n) {
        size_t fits = static_cast<size_t>(end_ - next_);
        // (No copy of nothing: out may be null when its size is 0.)
        if (n <= fits) {
            if (n) {
                std::memcpy(next_, text, n);
                next_ += n;
            }
        } else {
            if (fits) {
                std::memcpy(next_, text, fits);
                next_ = end_;
            }
            lost_ += n - fits;
        }
    }
    void Fill(char c, size_t n) {
        size_t fits = static_cast<size_t>(end_ - next_);
        size_t stored = n < fits ? n : fits;
        for (size_t i = 0; i < stored; ++i) {
            next_[i] = c;
        }
        next_ += stored;
        lost_ += n - stored;
    }
    // Room for n characters at once, or null (the text is cut there).
    char *Take(size_t n) {
        if (n > static_cast<size_t>(end_ - next_)) {
            return nullptr;
        }
        char *at = next_;
        next_ += n;
        return at;
    }
    size_t Stored() const { return static_cast<size_t>(next_ - start_); }
    // The NUL and the length, or -1 for a text longer than an int.
    int Finish(size_t size) {
        if (size) {
            *next_ = 0;
        }
        size_t length = static_cast<size_t>(next_ - start_) + lost_;
        return length > static_cast<size_t>(INT_MAX) ? -1 : static_cast<int>(length);
    }

private:
    char *start_;
    char *next_;
    char *end_;
    size_t lost_ = 0;
};

enum class Length { None, Char, Short, Long, LongLong, Size, Max, Difference };

struct Directive {
    bool left = false;
    bool zero = false;
    bool plus = false;
    bool space = false;
    int width = 0;
    int precision = -1;
};

void PutPadded(Sink &sink, const Directive &d, const char *text, size_t n) {
    size_t width = static_cast<size_t>(d.width);
    size_t pad = width > n ? width - n : 0;
    if (!d.left) {
        sink.Fill(' ', pad);
    }
    sink.Put(text, n);
    if (d.left) {
        sink.Fill(' ', pad);
    }
}

// The digits of value in base (8, 10 or 16), backwards from end.
template <unsigned base, typename Unsigned = unsigned long long>
void Digits(char *end, Unsigned value, const char *digits) {
    do {
        *--end = digits[value % base];
        value /= base;
    } while (value);
}

// Two decimal digits at a time: half the divisions.
const char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

size_t DecimalDigits(unsigned value) {
    size_t n = 1;
    for (; value >= 100; value /= 100) {
        n += 2;
    }
    return n + (value >= 10 ? 1 : 0);
}

void PutDecimalBackwards(char *end, unsigned value) {
    while (value >= 100) {
        unsigned pair = value % 100;
        value /= 100;
        end -= 2;
        std::memcpy(end, kDigitPairs + 2 * pair, 2);
    }
    if (value >= 10) {
        std::memcpy(end - 2, kDigitPairs + 2 * value, 2);
    } else {
        end[-1] = static_cast<char>('0' + value);
    }
}

template <unsigned base>
void PutInteger(Sink &sink, const Directive &d, unsigned long long magnitude, char sign, bool upper = false) {
    const char *digitText = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // A zero precision makes no digit of a zero.
    size_t digits = 0;
    if (!(d.precision == 0 && magnitude == 0)) {
        unsigned long long rest = magnitude;
        do {
            ++digits;
            rest /= base;
        } while (rest);
    }
    size_t zeros = d.precision > 0 && static_cast<size_t>(d.precision) > digits ? d.precision - digits : 0;
    size_t body = (sign ? 1 : 0) + zeros + digits;
    size_t width = static_cast<size_t>(d.width);
    size_t pad = width > body ? width - body : 0;
    if (d.zero && !d.left && d.precision < 0) {
        zeros += pad;
        pad = 0;
    }
    char buffer[24];
    char *text = sink.Take(pad + (sign ? 1 : 0) + zeros + digits);
    if (!text) {
        // Cut: the pieces go in one by one.
        if (!d.left) {
            sink.Fill(' ', pad);
        }
        if (sign) {
            sink.Put(&sign, 1);
        }
        sink.Fill('0', zeros);
        if (digits) {
            Digits<base>(buffer + digits, magnitude, digitText);
        }
        sink.Put(buffer, digits);
        if (d.left) {
            sink.Fill(' ', pad);
        }
        return;
    }
    char *p = text;
    if (!d.left) {
        for (size_t i = 0; i < pad; ++i) {
            *p++ = ' ';
        }
    }
    if (sign) {
        *p++ = sign;
    }
    for (size_t i = 0; i < zeros; ++i) {
        *p++ = '0';
    }
    if (digits) {
        Digits<base>(p + digits, magnitude, digitText);
        p += digits;
    }
    if (d.left) {
        for (size_t i = 0; i < pad; ++i) {
            *p++ = ' ';
        }
    }
}

long long SignedArgument(Length length, va_list &args) {
    switch (length) {
    case Length::Char:
        return static_cast<signed char>(va_arg(args, int));
    case Length::Short:
        return static_cast<short>(va_arg(args, int));
    case Length::Long:
        return va_arg(args, long);
    case Length::LongLong:
        return va_arg(args, long long);
    case Length::Size:
        return va_arg(args, std::make_signed_t<size_t>);
    case Length::Max:
        return va_arg(args, intmax_t);
    case Length::Difference:
        return va_arg(args, ptrdiff_t);
    case Length::None:
        break;
    }
    return va_arg(args, int);
}

unsigned long long UnsignedArgument(Length length, va_list &args) {
    switch (length) {
    case Length::Char:
        return static_cast<unsigned char>(va_arg(args, unsigned));
    case Length::Short:
        return static_cast<unsigned short>(va_arg(args, unsigned));
    case Length::Long:
        return va_arg(args, unsigned long);
    case Length::LongLong:
        return va_arg(args, unsigned long long);
    case Length::Size:
        return va_arg(args, size_t);
    case Length::Max:
        return va_arg(args, uintmax_t);
    case Length::Difference:
        return static_cast<std::make_unsigned_t<ptrdiff_t>>(va_arg(args, ptrdiff_t));
    case Length::None:
        break;
    }
    return va_arg(args, unsigned);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits of a width or precision; false when too big.
bool ReadNumber(const char *&p, int &value) {
    value = 0;
    while (IsDigit(*p)) {
        value = value * 10 + (*p++ - '0');
        if (value > kMaxField) {
            return false;
        }
    }
    return true;
}

// The fast path; false, with nothing of it kept, when a directive is left
// to vsnprintf. args is consumed either way.
bool Format(Sink &sink, const char *format, va_list &args) {
    const char *p = format;
    while (*p) {
        if (*p != '%') {
            const char *end = std::strchr(p, '%');
            size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
            sink.Put(p, n);
            p += n;
            continue;
        }
        ++p;
        if (*p == '%') {
            sink.Put("%", 1);
            ++p;
            continue;
        }
        // The shapes most lines use, without the general parse: %d, %s,
        // and %0<digit>X or x.
        if (*p == 'd') {
            ++p;
            int value = va_arg(args, int);
            unsigned magnitude = value < 0 ? 0U - static_cast<unsigned>(value) : static_cast<unsigned>(value);
            size_t n = (value < 0 ? 1 : 0) + DecimalDigits(magnitude);
            if (char *at = sink.Take(n)) {
                at[0] = '-';  // replaced by a digit when not negative
                PutDecimalBackwards(at + n, magnitude);
                continue;
            }
            PutInteger<10>(sink, Directive{}, magnitude, value < 0 ? '-' : 0);
            continue;
        }
        if (*p == 's') {
            ++p;
            const char *text = va_arg(args, const char *);
            if (!text) {
                return false;
            }
            sink.Put(text, std::strlen(text));
            continue;
        }
        if (p[0] == '0' && p[1] >= '1' && p[1] <= '9' && (p[2] == 'X' || p[2] == 'x')) {
            unsigned value = va_arg(args, unsigned);
            const char *digitText = p[2] == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            size_t n = value ? (static_cast<size_t>(std::bit_width(value)) + 3) / 4 : 1;
            size_t width = static_cast<size_t>(p[1] - '0');
            if (n < width) {
                n = width;
            }
            p += 3;
            if (char *at = sink.Take(n)) {
                for (size_t i = n; i > 0; --i) {
                    at[i - 1] = digitText[value & 15];
                    value >>= 4;  // zeros once the digits are out
                }
                continue;
            }
            Directive d;
            d.zero = true;
            d.width = static_cast<int>(width);
            PutInteger<16>(sink, d, value, 0, digitText[10] == 'A');
            continue;
        }
        Directive d;
        for (;; ++p) {
            if (*p == '-') {
                d.left = true;
            } else if (*p == '0') {
                d.zero = true;
            } else if (*p == '+') {
                d.plus = true;
            } else if (*p == ' ') {
                d.space = true;
            } else {
                break;
            }
        }
        if (*p == '*') {
            ++p;
            d.width = va_arg(args, int);
            if (d.width < 0) {
                if (d.width < -kMaxField) {
                    return false;
                }
                d.left = true;
                d.width = -d.width;
            } else if (d.width > kMaxField) {
                return false;
            }
        } else if (!ReadNumber(p, d.width)) {
            return false;
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                ++p;
                d.precision = va_arg(args, int);
                if (d.precision < 0) {
                    d.precision = -1;  // as if none was given
                } else if (d.precision > kMaxField) {
                    return false;
                }
            } else if (!ReadNumber(p, d.precision)) {
                return false;
            }
        }
        Length length = Length::None;
        switch (*p) {
        case 'h':
            ++p;
            length = *p == 'h' ? (++p, Length::Char) : Length::Short;
            break;
        case 'l':
            ++p;
            length = *p == 'l' ? (++p, Length::LongLong) : Length::Long;
            break;
        case 'z':
            ++p, length = Length::Size;
            break;
        case 'j':
            ++p, length = Length::Max;
            break;
        case 't':
            ++p, length = Length::Difference;
            break;
        default:
            break;
        }
        char conversion = *p++;
        switch (conversion) {
        case 'd':
        case 'i': {
            long long value = SignedArgument(length, args);
            unsigned long long magnitude =
                value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
            char sign = value < 0 ? '-' : d.plus ? '+' : d.space ? ' ' : 0;
            PutInteger<10>(sink, d, magnitude, sign);
            break;
        }
        case 'u':
            PutInteger<10>(sink, d, UnsignedArgument(length, args), 0);
            break;
        case 'x':
            PutInteger<16>(sink, d, UnsignedArgument(length, args), 0);
            break;
        case 'X':
            PutInteger<16>(sink, d, UnsignedArgument(length, args), 0, true);
            break;
        case 'o':
            PutInteger<8>(sink, d, UnsignedArgument(length, args), 0);
            break;
        case 'c': {
            if (length != Length::None || d.zero) {
                return false;
            }
            char c = static_cast<char>(va_arg(args, int));
            if (c == 0) {
                return false;  // a NUL inside the text: the C library's way
            }
            PutPadded(sink, d, &c, 1);
            break;
        }
        case 's': {
            if (length != Length::None || d.zero) {
                return false;
            }
            const char *text = va_arg(args, const char *);
            if (!text) {
                return false;
            }
            size_t n;
            if (d.precision >= 0) {
                // Not read beyond the precision: the text need not end there.
                const void *end = std::memchr(text, 0, static_cast<size_t>(d.precision));
                n = end ? static_cast<size_t>(static_cast<const char *>(end) - text)
                        : static_cast<size_t>(d.precision);
            } else {
                n = std::strlen(text);
            }
            PutPadded(sink, d, text, n);
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

}  // namespace

int FormatTextV(char *out, size_t size, const char *format, va_list args) {
    size_t stored;
    return FormatStoredV(out, size, &stored, format, args);
}

int FormatStoredV(char *out, size_t size, size_t *stored, const char *format, va_list args) {
    va_list original;
    va_copy(original, args);
    Sink sink(out, size);
    va_list fast;
    va_copy(fast, args);
    bool made = Format(sink, format, fast);
    va_end(fast);
    int n;
    if (made) {
        n = sink.Finish(size);
        *stored = sink.Stored();
    } else {
        platform::ClassicLocaleScope classic;
        n = std::vsnprintf(out, size, format, original);
        *stored = n >= 0 && size ? std::strlen(out) : 0;
    }
    va_end(original);
    return n;
}

int FormatText(char *out, size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = FormatTextV(out, size, format, args);
    va_end(args);
    return n;
}

size_t PutDecimal(char *out, long long value) {
    unsigned long long magnitude =
        value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    size_t n = value < 0 ? 1 : 0;
    for (unsigned long long rest = magnitude; rest >= 10; rest /= 10) {
        ++n;
    }
    ++n;
    if (value < 0) {
        out[0] = '-';
    }
    Digits<10>(out + n, magnitude, "0123456789");
    return n;
}

}  // namespace qbx::diag
