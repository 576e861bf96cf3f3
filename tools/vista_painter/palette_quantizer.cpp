/*
 * Turns a full-colour picture into an indexed one by weighted median cut. Pixels are first counted
 * in coarse buckets of 5 bits a channel; boxes of buckets are then split until the palette is full
 * or nothing can be split, and the mean of each box becomes a palette entry. A second pass gives
 * each pixel its nearest entry, remembered per bucket key. The boxes hold pointers into the bucket
 * map, so the map must stay alive until the table is built.
 */
#include "palette_quantizer.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

namespace vista {

namespace {

struct Bucket {
    std::array<int, 4> value;  // r, g, b, a at 5 bits each
    long count = 0;
    std::array<double, 4> sum{};  // full-precision sums for the mean
};

struct Box {
    std::vector<Bucket*> buckets;
    long weight() const {
        long w = 0;
        for (const Bucket* b : buckets)
            w += b->count;
        return w;
    }
    // Returns the channel with the largest spread, and that spread. A box without buckets gives -1
    // and one with a single bucket gives 0; toIndexed splits neither.
    std::pair<int, int> widest() const {
        int best = 0;
        int span = -1;
        for (int c = 0; c < 4; ++c) {
            int lo = 99, hi = -1;
            for (const Bucket* b : buckets) {
                lo = std::min(lo, b->value[c]);
                hi = std::max(hi, b->value[c]);
            }
            if (hi - lo > span) {
                span = hi - lo;
                best = c;
            }
        }
        return {best, span};
    }
};

// Packs the top 5 bits of the four channels into 20 bits: opaque pure red gives 31 << 15 | 31 =
// 1015839.
int key(QRgb p) {
    return (qRed(p) >> 3) << 15 | (qGreen(p) >> 3) << 10 | (qBlue(p) >> 3) << 5 | (qAlpha(p) >> 3);
}

}  // namespace

QImage toIndexed(const QImage& source, bool dither) {
    // ARGB32 is not premultiplied, so the sums below add true colours even where alpha is low.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    std::unordered_map<int, Bucket> buckets;
    bool anyClear = false;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = row[x];
            if (qAlpha(p) == 0) {
                anyClear = true;
                continue;
            }
            Bucket& b = buckets[key(p)];
            b.value = {qRed(p) >> 3, qGreen(p) >> 3, qBlue(p) >> 3, qAlpha(p) >> 3};
            b.count += 1;
            b.sum[0] += qRed(p);
            b.sum[1] += qGreen(p);
            b.sum[2] += qBlue(p);
            b.sum[3] += qAlpha(p);
        }
    }
    // Clear pixels share entry 0, which leaves 255 entries for the boxes.
    const int colours = anyClear ? 255 : 256;
    std::vector<Box> boxes(1);
    for (auto& [k, b] : buckets)
        boxes[0].buckets.push_back(&b);
    while (static_cast<int>(boxes.size()) < colours) {
        // Split the heaviest box that can still be split.
        int chosen = -1;
        double best = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            const auto [channel, span] = boxes[i].widest();
            (void)channel;
            if (span <= 0 || boxes[i].buckets.size() < 2)
                continue;
            // 300 pixels with a spread of 10 score 3000 and are split before 1000 pixels with a
            // spread of 2.
            const double score = static_cast<double>(boxes[i].weight()) * span;
            if (score > best) {
                best = score;
                chosen = static_cast<int>(i);
            }
        }
        if (chosen < 0)
            break;
        Box& box = boxes[static_cast<size_t>(chosen)];
        const int channel = box.widest().first;
        std::sort(box.buckets.begin(), box.buckets.end(),
                  [channel](const Bucket* a, const Bucket* b) {
                      return a->value[channel] < b->value[channel];
                  });
        // Cuts where half the pixels are reached, but leaves at least one bucket on each side:
        // counts 1, 1, 8 are cut after the second.
        const long half = box.weight() / 2;
        long running = 0;
        size_t cut = 1;
        for (size_t i = 0; i + 1 < box.buckets.size(); ++i) {
            running += box.buckets[i]->count;
            cut = i + 1;
            if (running >= half)
                break;
        }
        Box other;
        other.buckets.assign(box.buckets.begin() + static_cast<long>(cut), box.buckets.end());
        box.buckets.resize(cut);
        // push_back may move the boxes and leave the reference box dangling, so box is cut down
        // before this.
        boxes.push_back(std::move(other));
    }

    QList<QRgb> table;
    if (anyClear)
        table.push_back(qRgba(0, 0, 0, 0));
    for (const Box& box : boxes) {
        std::array<double, 4> sum{};
        long count = 0;
        for (const Bucket* b : box.buckets) {
            for (int c = 0; c < 4; ++c)
                sum[c] += b->sum[c];
            count += b->count;
        }
        if (count == 0)
            continue;
        auto mean = [&](int c) { return static_cast<int>(sum[c] / count + 0.5); };
        table.push_back(qRgba(mean(0), mean(1), mean(2), mean(3)));
    }

    // The first pixel seen with a key settles the entry for all later pixels with that key.
    std::unordered_map<int, uchar> nearest;
    auto lookup = [&](QRgb p) -> uchar {
        if (qAlpha(p) == 0 && anyClear)
            return 0;
        const int k = key(p);
        if (auto it = nearest.find(k); it != nearest.end())
            return it->second;
        int best = 0;
        long bestDistance = -1;
        for (int i = anyClear ? 1 : 0; i < table.size(); ++i) {
            const QRgb c = table[i];
            const long dr = qRed(c) - qRed(p), dg = qGreen(c) - qGreen(p), db = qBlue(c) - qBlue(p),
                       da = qAlpha(c) - qAlpha(p);
            // Weighted squared distance: a green difference of 10 costs 400, the same in blue only
            // 100. On a tie the earlier entry stays.
            const long d = 2 * dr * dr + 4 * dg * dg + db * db + 3 * da * da;
            if (bestDistance < 0 || d < bestDistance) {
                bestDistance = d;
                best = i;
            }
        }
        nearest.emplace(k, static_cast<uchar>(best));
        return static_cast<uchar>(best);
    };

    QImage out(image.size(), QImage::Format_Indexed8);
    out.setColorTable(table);
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        uchar* target = out.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            QRgb p = row[x];
            if (dither && qAlpha(p) != 0) {
                static constexpr int bayer[4][4] = {
                    {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
                // The shift spans 8 levels, the width of one bucket: a flat 104 becomes 100 to 107
                // and so falls partly in bucket 12 and partly in 13.
                const int d = (bayer[y & 3][x & 3] - 8) / 2;  // -4 ... 3
                auto ch = [d](int c) { return std::clamp(c + d, 0, 255); };
                p = qRgba(ch(qRed(p)), ch(qGreen(p)), ch(qBlue(p)), qAlpha(p));
            }
            target[x] = lookup(p);
        }
    }
    return out;
}

}  // namespace vista
