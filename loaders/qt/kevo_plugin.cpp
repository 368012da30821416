#include "kevo_plugin.h"

#include "kevo_handler.h"

QImageIOPlugin::Capabilities KevoPlugin::capabilities(QIODevice* device, const QByteArray& format) const {
    if (format == "kevo") return CanRead;
    if (!format.isEmpty() || !device || !device->isOpen() || !device->isReadable()) return {};
    return KevoHandler::canRead(device) ? Capabilities(CanRead) : Capabilities();
}

QImageIOHandler* KevoPlugin::create(QIODevice* device, const QByteArray& format) const {
    auto* handler = new KevoHandler;
    handler->setDevice(device);
    handler->setFormat(format.isEmpty() ? QByteArray("kevo") : format);
    return handler;
}
