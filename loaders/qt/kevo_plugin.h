// The Qt image format plugin: the handler of kevo_handler.h for the key "kevo" (image/x-kevo),
// chosen by name, by suffix or, for any device, by the file's first bytes.
#pragma once

#include <QImageIOPlugin>

class KevoPlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "kevo.json")

public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
    QImageIOHandler* create(QIODevice* device, const QByteArray& format = QByteArray()) const override;
};
