// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "window/ClipboardText.h"

#include "window/NumberFormat.h"

#include <charconv>
#include <cmath>

namespace ClipboardText {

namespace {

// QLocale formats one value in about a quarter of a microsecond, too slow for the 65,534
// fields of a full run. Each line is composed instead from the exactly rounded integers, in
// ASCII with the export's decimal point: the same text NumberFormat's export forms give, which
// remain for the values too large to compose here.
class LineWriter {
public:
    explicit LineWriter(const QLocale& locale)
        : locale_(locale), point_(NumberFormat::exportDecimalPoint(locale).unicode()) {}

    void append(QString& out, float ms, float mV) const {
        char16_t line[48];
        char16_t* p = line;
        if (compose(p, ms, mV)) {
            out.append(reinterpret_cast<const QChar*>(line), p - line);
            return;
        }
        out += NumberFormat::plusWhole(ms) + QLatin1Char('\t') +
               NumberFormat::exportOneDecimal(mV, locale_) + QLatin1Char('\r');
    }

private:
    // False for a value too large or not finite, which NumberFormat then writes.
    bool compose(char16_t*& p, float ms, float mV) const {
        *p++ = u'+';
        if (!writeRounded(p, ms, 0))
            return false;
        *p++ = u'\t';
        if (!writeRounded(p, mV, 1))
            return false;
        *p++ = u'\r';
        return true;
    }

    // Writes at most 22 characters.
    bool writeRounded(char16_t*& p, float value, int decimals) const {
        // A float times 10 is exact in double, so the rounding below is the exact one. It is
        // composed here for every value whose rounded integer a long long holds (below 2^63):
        // one beyond would not round to it, but wrap.
        const double scaled = decimals == 0 ? double(value) : double(value) * 10.0;
        if (!(std::fabs(scaled) < 0x1p63))
            return false;
        // Half away from zero, as QLocale rounds; a value that rounds to zero gets no sign.
        const long long rounded = std::llround(scaled);
        if (rounded < 0)
            *p++ = u'-';
        const unsigned long long magnitude = rounded < 0 ? 0ULL - rounded : rounded;
        char digits[20];
        const char* end = std::to_chars(digits, digits + sizeof digits,
                                        decimals == 0 ? magnitude : magnitude / 10)
                              .ptr;
        for (const char* d = digits; d != end; ++d)
            *p++ = char16_t(*d);
        if (decimals == 1) {
            *p++ = point_;
            *p++ = char16_t(u'0' + magnitude % 10);
        }
        return true;
    }

    QLocale locale_;
    char16_t point_ = u'.';
};

} // namespace

QString build(const SampleTable& samples, const QLocale& locale) {
    if (!samples.exists())
        return {};
    const LineWriter writer(locale);
    // The last column is the zero slot for the next sample, not a sample.
    const int16_t last = static_cast<int16_t>(samples.lastColumn());
    QString text;
    text.reserve(static_cast<qsizetype>(last) * 20);
    for (int i = 0; i < last; ++i)
        writer.append(text, samples.at(SampleTable::Time, i), samples.at(SampleTable::Smoothed, i));
    return text;
}

} // namespace ClipboardText
