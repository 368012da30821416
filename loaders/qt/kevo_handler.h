// KEVO pages for QImageReader, on the C API: QImage::Format_Mono with the page's two colours
// as its colour table and its resolution in dots per metre, upright. Size and format come from
// the header alone; a page past the allocation limit is refused before anything is allocated
// or read beyond the header. Sequential devices are read as they come.
#pragma once

#include <QImageIOHandler>

class KevoHandler : public QImageIOHandler {
public:
    bool canRead() const override;
    bool read(QImage* image) override;
    bool supportsOption(ImageOption option) const override;
    QVariant option(ImageOption option) const override;

    // Whether the device's next bytes start like a KEVO file (nothing is consumed).
    static bool canRead(QIODevice* device);

    // Where Qt has no allocation limit of its own (Qt 5), Qt 6's default one: a page is refused
    // when at 4 bytes a pixel it would take more than this.
    static constexpr qint64 FALLBACK_LIMIT = qint64{128} << 20;
};
