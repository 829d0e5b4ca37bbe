#include "diag/LineFormat.h"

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

const char kLowerDigits[] = "0123456789abcdef";
const char kUpperDigits[] = "0123456789ABCDEF";

// The text as it is made: what fits is stored, the whole length counted.
class Sink {
public:
    Sink(char *out, size_t size) : out_(out), room_(size ? size - 1 : 0) {}

    // Pieces are short: a byte loop costs less than a call for them.
    void Put(const char *text, size_t n) {
        size_t fits = used_ < room_ ? room_ - used_ : 0;
        size_t stored = n < fits ? n : fits;
        if (stored > 8) {
            std::memcpy(out_ + used_, text, stored);
        } else {
            for (size_t i = 0; i < stored; ++i) {
                out_[used_ + i] = text[i];
            }
        }
        used_ += n;
    }
    void Fill(char c, size_t n) {
        size_t fits = used_ < room_ ? room_ - used_ : 0;
        size_t stored = n < fits ? n : fits;
        for (size_t i = 0; i < stored; ++i) {
            out_[used_ + i] = c;
        }
        used_ += n;
    }
    // The NUL and the length, or -1 for a text longer than an int.
    int Finish(size_t size) {
        if (size) {
            out_[used_ < room_ ? used_ : room_] = 0;
        }
        return used_ > static_cast<size_t>(INT_MAX) ? -1 : static_cast<int>(used_);
    }

private:
    char *out_;
    size_t room_;
    size_t used_ = 0;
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

// The digits of value in base (8, 10 or 16), written backwards from end;
// returns where they start.
template <unsigned base>
char *Digits(char *end, unsigned long long value, const char *digits) {
    char *p = end;
    do {
        *--p = digits[value % base];
        value /= base;
    } while (value);
    return p;
}

char *Digits(char *end, unsigned long long value, unsigned base, const char *digits) {
    switch (base) {
    case 8:
        return Digits<8>(end, value, digits);
    case 16:
        return Digits<16>(end, value, digits);
    default:
        return Digits<10>(end, value, digits);
    }
}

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

void PutInteger(Sink &sink, const Directive &d, unsigned long long magnitude, char sign, unsigned base, bool upper) {
    char buffer[24];
    char *end = buffer + sizeof buffer;
    char *start = end;
    // A zero precision makes no digit of a zero.
    if (!(d.precision == 0 && magnitude == 0)) {
        start = Digits(end, magnitude, base, upper ? kUpperDigits : kLowerDigits);
    }
    size_t digits = static_cast<size_t>(end - start);
    size_t zeros = d.precision > 0 && static_cast<size_t>(d.precision) > digits ? d.precision - digits : 0;
    size_t body = (sign ? 1 : 0) + zeros + digits;
    size_t width = static_cast<size_t>(d.width);
    size_t pad = width > body ? width - body : 0;
    if (d.zero && !d.left && d.precision < 0) {
        zeros += pad;
        pad = 0;
    }
    if (!d.left) {
        sink.Fill(' ', pad);
    }
    if (sign) {
        sink.Put(&sign, 1);
    }
    sink.Fill('0', zeros);
    sink.Put(start, digits);
    if (d.left) {
        sink.Fill(' ', pad);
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
            PutInteger(sink, d, magnitude, sign, 10, false);
            break;
        }
        case 'u':
            PutInteger(sink, d, UnsignedArgument(length, args), 0, 10, false);
            break;
        case 'x':
            PutInteger(sink, d, UnsignedArgument(length, args), 0, 16, false);
            break;
        case 'X':
            PutInteger(sink, d, UnsignedArgument(length, args), 0, 16, true);
            break;
        case 'o':
            PutInteger(sink, d, UnsignedArgument(length, args), 0, 8, false);
            break;
        case 'c': {
            if (length != Length::None || d.zero) {
                return false;
            }
            char c = static_cast<char>(va_arg(args, int));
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
    } else {
        platform::ClassicLocaleScope classic;
        n = std::vsnprintf(out, size, format, original);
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
    char buffer[24];
    char *end = buffer + sizeof buffer;
    unsigned long long magnitude =
        value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    char *start = Digits(end, magnitude, 10, kLowerDigits);
    if (value < 0) {
        *--start = '-';
    }
    size_t n = static_cast<size_t>(end - start);
    for (size_t i = 0; i < n; ++i) {
        out[i] = start[i];
    }
    return n;
}

}  // namespace qbx::diag
