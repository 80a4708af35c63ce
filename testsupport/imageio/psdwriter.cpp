// A PSD writer for tests, from the format's published layout.
#include "imageio/psdwriter.h"
#include <QFile>

namespace iotest {

namespace {

// Appends the low `bytes` bytes of v, high byte first, and drops the rest: 1039 in two bytes is 04
// 0F.
void put(QByteArray& out, quint64 v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((v >> (8 * i)) & 0xff));
}

QByteArray rowBytes(const cv::Mat& plane, int y)
{
    QByteArray row;
    for (int x = 0; x < plane.cols; ++x) {
        if (plane.depth() == CV_16U)
            put(row, plane.at<ushort>(y, x), 2);
        else
            row.append(char(plane.at<uchar>(y, x)));
    }
    return row;
}

// PackBits: runs of three or more equal bytes as repeats, the rest as literals.
QByteArray packBits(const QByteArray& in)
{
    // A repeat is the byte 1 - run and the value; a literal is the byte count - 1 and the bytes.
    // "aabccc" becomes 02 'a' 'a' 'b', then FE 'c'. Runs stop at 128, so a header ranges from -127
    // to 127 and -128 does not occur.
    QByteArray out;
    int i = 0;
    const int n = in.size();
    while (i < n) {
        int run = 1;
        while (i + run < n && run < 128 && in[i + run] == in[i])
            ++run;
        if (run >= 3) {
            out.append(char(1 - run));
            out.append(in[i]);
            i += run;
            continue;
        }
        // The run found at i was shorter than three, so the first pass cannot break and at least
        // one byte is taken, which keeps the outer loop moving.
        int literal = 0;
        while (i + literal < n && literal < 128) {
            if (i + literal + 2 < n && in[i + literal] == in[i + literal + 1] && in[i + literal] == in[i + literal + 2])
                break;
            ++literal;
        }
        out.append(char(literal - 1));
        out.append(in.mid(i, literal));
        i += literal;
    }
    return out;
}

// Channels' rows: PackBits ones with their byte counts first (`shared`
// true: one table for all channels, as the merged image has; false: each
// channel's data on its own, as a layer's are, returned one per channel).
std::vector<QByteArray> channelData(const std::vector<cv::Mat>& planes, int compression, int countBytes, bool shared)
{
    // With raw data the counts stay empty and only rows are returned. Shared data comes back as a
    // single element.
    std::vector<QByteArray> out;
    QByteArray counts, data;
    for (const cv::Mat& p : planes) {
        QByteArray c, d;
        for (int y = 0; y < p.rows; ++y) {
            const QByteArray row = rowBytes(p, y);
            if (compression == 1) {
                const QByteArray packed = packBits(row);
                put(c, quint64(packed.size()), countBytes);
                d.append(packed);
            } else {
                d.append(row);
            }
        }
        if (shared) {
            counts.append(c);
            data.append(d);
        } else {
            out.push_back(c + d);
        }
    }
    if (shared)
        out.push_back(counts + data);
    return out;
}

// The size field gives the unpadded length; the zero after odd data counts only in the length of
// the whole resource section.
void resource(QByteArray& out, int id, const QByteArray& data)
{
    out.append("8BIM");
    put(out, quint64(id), 2);
    put(out, 0, 2); // empty name, padded to even
    put(out, quint64(data.size()), 4);
    out.append(data);
    if (data.size() % 2)
        out.append('\0');
}

} // namespace

// Builds the resource and layer sections in buffers of their own, since their sizes precede them.
// The canvas size is taken from the first merged plane, so `merged` must not be empty: at(0)
// throws.
QByteArray psdBytes(const PsdDocument& doc)
{
    const bool big = doc.version == 2;
    // PSB widens the layer lengths to 8 bytes and the PackBits row counts to 4; the colour mode
    // and resource lengths stay at 4.
    const int wide = big ? 8 : 4;
    const int countBytes = big ? 4 : 2;
    const cv::Mat& first = doc.merged.at(0);
    QByteArray out("8BPS");
    put(out, quint64(doc.version), 2);
    out.append(QByteArray(6, '\0'));
    put(out, quint64(doc.merged.size()), 2);
    put(out, quint64(first.rows), 4);
    put(out, quint64(first.cols), 4);
    put(out, quint64(doc.depth), 2);
    put(out, quint64(doc.mode), 2);
    put(out, quint64(doc.colourMode.size()), 4);
    out.append(doc.colourMode);
    QByteArray resources;
    if (!doc.icc.isEmpty())
        resource(resources, 1039, doc.icc);
    if (doc.transparentIndex >= 0) {
        QByteArray index;
        put(index, quint64(doc.transparentIndex), 2);
        resource(resources, 1047, index);
    }
    if (doc.versionInfo >= 0) {
        QByteArray info;
        put(info, 1, 4);
        info.append(char(doc.versionInfo));
        put(info, 0, 4); // writer's name: empty Unicode string
        put(info, 0, 4); // reader's name
        put(info, 1, 4);
        resource(resources, 1057, info);
    }
    put(out, quint64(resources.size()), 4);
    out.append(resources);
    QByteArray layerInfo;
    if (!doc.layers.empty()) {
        put(layerInfo, quint64(doc.layers.size()), 2);
        // The records of all layers come before any channel data, so the encoded channels wait
        // here.
        std::vector<std::vector<QByteArray>> data;
        for (const PsdLayerPlanes& l : doc.layers) {
            // Edges may lie off the canvas: -5 is stored as 0xfffffffb. The order is top, left,
            // bottom, right.
            put(layerInfo, quint64(qint64(l.area.y) & 0xffffffff), 4);
            put(layerInfo, quint64(qint64(l.area.x) & 0xffffffff), 4);
            put(layerInfo, quint64(qint64(l.area.y + l.area.height) & 0xffffffff), 4);
            put(layerInfo, quint64(qint64(l.area.x + l.area.width) & 0xffffffff), 4);
            put(layerInfo, quint64(l.planes.size()), 2);
            // Only code 1 packs; for another code the rows are stored raw while the declared code
            // is kept.
            std::vector<QByteArray> channels = channelData(l.planes, l.compression == 1 ? 1 : 0, countBytes, false);
            for (std::size_t k = 0; k < channels.size(); ++k) {
                // The last of several planes gets id -1, the transparency; a lone plane stays
                // channel 0.
                const bool transparency = k + 1 == channels.size() && channels.size() > 1;
                put(layerInfo, transparency ? 0xffff : quint64(k), 2);
                // The two extra bytes are the compression code written ahead of the channel's data
                // further down.
                put(layerInfo, quint64(channels[k].size() + 2), wide);
            }
            layerInfo.append("8BIMnorm");
            layerInfo.append(char(255)).append('\0').append('\0').append('\0');
            QByteArray extra;
            put(extra, 0, 4); // no mask
            put(extra, 0, 4); // no blending ranges
            // One length byte and three letters already fill four bytes.
            extra.append(char(3)).append("abc"); // name, padded to four
            put(layerInfo, quint64(extra.size()), 4);
            layerInfo.append(extra);
            data.push_back(channels);
        }
        for (std::size_t i = 0; i < data.size(); ++i)
            for (const QByteArray& channel : data[i]) {
                put(layerInfo, quint64(doc.layers[i].compression), 2);
                layerInfo.append(channel);
            }
        // The padding is added before the length is written, so the length includes it.
        if (layerInfo.size() % 2)
            layerInfo.append('\0');
    }
    QByteArray layerSection;
    put(layerSection, quint64(layerInfo.size()), wide);
    layerSection.append(layerInfo);
    put(layerSection, 0, 4); // no global mask
    put(out, quint64(layerSection.size()), wide);
    out.append(layerSection);
    put(out, quint64(doc.compression), 2);
    out.append(channelData(doc.merged, doc.compression == 1 ? 1 : 0, countBytes, true).front());
    return out;
}

bool writePsd(const QString& path, const PsdDocument& doc)
{
    QFile f(path);
    // Building before opening means that an exception for missing merged planes leaves a file
    // already at the path as it was.
    const QByteArray bytes = psdBytes(doc);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace iotest
