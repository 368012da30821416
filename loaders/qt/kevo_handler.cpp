#include "kevo_handler.h"

#include <QIODevice>
#include <QImage>
#include <QVariant>
#include <QtGlobal>

#include <kevo/kevo.h>

#include <cstring>

namespace {

// Enough of the file for the header and the start of the code that kevoProbe looks at.
constexpr qint64 HEADER_PEEK = 4096;

// The page's header, read without consuming anything. False for anything but a page that can
// be decoded and has pixels.
bool peekHeader(QIODevice* device, KevoInfo* info) {
    if (!device) return false;
    const QByteArray head = device->peek(HEADER_PEEK);
    *info = KevoInfo{};
    const int status = kevoProbe(reinterpret_cast<const uint8_t*>(head.constData()),
                                 static_cast<size_t>(head.size()), info);
    return status == KEVO_OK && info->width > 0 && info->height > 0;
}

// An image of the page's size, or a null one where it is past the allocation limit (nothing
// allocated then) or memory runs out.
QImage allocatePage(const KevoInfo& info) {
    QImage image;
    const QSize size(info.width, info.height);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    if (!QImageIOHandler::allocateImage(size, QImage::Format_Mono, &image)) return QImage();
#else
    // Counted as Qt 6 counts it: 4 bytes a pixel, what the image takes once shown.
    const qint64 bytes = qint64{info.width} * info.height * 4;
    if (bytes > KevoHandler::FALLBACK_LIMIT) {
        qWarning("KevoHandler: Rejecting image as it exceeds the allocation limit of %lld megabytes",
                 static_cast<long long>(KevoHandler::FALLBACK_LIMIT >> 20));
        return QImage();
    }
    image = QImage(size, QImage::Format_Mono);
#endif
    return image;
}

struct PageRows {
    QImage* image;
    bool bottomUp;
};

// A decoded row into its place in the upright image, the bits after the last pixel cleared.
int storeRow(void* user, int32_t row, const uint8_t* packed, size_t rowBytes) {
    auto* page = static_cast<PageRows*>(user);
    const int y = page->bottomUp ? page->image->height() - 1 - row : row;
    uchar* line = page->image->scanLine(y);
    std::memcpy(line, packed, rowBytes);
    std::memset(line + rowBytes, 0, static_cast<size_t>(page->image->bytesPerLine()) - rowBytes);
    return KEVO_CONTINUE;
}

int dotsPerMetre(int32_t dpi) { return qRound(dpi / 0.0254); }

} // namespace

bool KevoHandler::canRead(QIODevice* device) {
    if (!device) return false;
    const QByteArray head = device->peek(KEVO_MAGIC_SIZE);
    return kevoHasMagic(reinterpret_cast<const uint8_t*>(head.constData()), static_cast<size_t>(head.size()));
}

bool KevoHandler::canRead() const {
    if (!canRead(device())) return false;
    setFormat("kevo");
    return true;
}

bool KevoHandler::read(QImage* image) {
    KevoInfo info{};
    if (!peekHeader(device(), &info)) return false;
    QImage page = allocatePage(info);
    if (page.isNull()) return false;
    // The whole file, once the page is known to fit: the decoder takes it in one piece.
    const QByteArray data = device()->readAll();
    PageRows rows{&page, info.orientation == 2};
    int32_t decoded = 0;
    const int status = kevoDecodeRows(reinterpret_cast<const uint8_t*>(data.constData()),
                                      static_cast<size_t>(data.size()), storeRow, &rows, &info, &decoded);
    // A page cut short or damaged is an error, like other images Qt cannot read whole.
    if (status != KEVO_OK) return false;
    page.setColorTable({qRgb(info.palette[0][0], info.palette[0][1], info.palette[0][2]),
                        qRgb(info.palette[1][0], info.palette[1][1], info.palette[1][2])});
    if (info.xResolution > 0) page.setDotsPerMeterX(dotsPerMetre(info.xResolution));
    if (info.yResolution > 0) page.setDotsPerMeterY(dotsPerMetre(info.yResolution));
    *image = page;
    return true;
}

bool KevoHandler::supportsOption(ImageOption option) const {
    return option == Size || option == ImageFormat;
}

QVariant KevoHandler::option(ImageOption option) const {
    KevoInfo info{};
    if (!supportsOption(option) || !peekHeader(device(), &info)) return {};
    if (option == Size) return QSize(info.width, info.height);
    return QImage::Format_Mono;
}
