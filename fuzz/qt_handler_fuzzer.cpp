// Any bytes through the Qt image handler, as QImageReader drives it: canRead, the size and
// format options, read, on a random-access device. A page read has the size and format the
// options told and two colours. The input is a file's bytes, as the C API's decode reads them
// (regression/api_decode).
#include <QBuffer>
#include <QImage>
#include <QVariant>

#include <cstdio>
#include <cstdlib>

#include "kevo_handler.h"

namespace {

void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// Qt's warning for every page past the allocation limit, which is most of what the fuzzer makes.
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QtMessageHandler previous = qInstallMessageHandler(quiet);
    static_cast<void>(previous);
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    KevoHandler handler;
    handler.setDevice(&device);
    if (!handler.canRead()) return 0;
    const QVariant told = handler.option(QImageIOHandler::Size);
    const QVariant format = handler.option(QImageIOHandler::ImageFormat);
    require(told.isValid() == format.isValid(), "size and format options disagree");
    QImage image;
    if (handler.read(&image)) {
        require(told.toSize() == image.size(), "image of another size than told");
        require(image.format() == QImage::Format_Mono && format.toInt() == QImage::Format_Mono, "not Format_Mono");
        require(image.colorCount() == 2, "not two colours");
    }
    return 0;
}
