// The Qt image plugin through QImageReader, as any Qt program opens pages (the same source for
// Qt 5 and Qt 6). QT_PLUGIN_PATH names the build's plugin folder and QT_QPA_PLATFORM=offscreen
// (ctest sets both). Pages are made here with the C API, or taken from the corpus with the PBM
// beside each as its template (Qt reads PBM itself).
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define KEVO_UNDER_VALGRIND_KNOWN 1
#else
#define KEVO_UNDER_VALGRIND_KNOWN 0
#endif
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <kevo/kevo.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A buffer that can only be read forward, as a pipe or a network reply, in small reads.
class SequentialBuffer : public QIODevice {
public:
    explicit SequentialBuffer(const QByteArray* bytes) : bytes_(bytes) {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return bytes_->size() - offset_ + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 size) override {
        const qint64 count = qMin(qMin(size, qint64{1000}), qint64{bytes_->size()} - offset_);
        if (count <= 0) return -1; // the end of the stream
        std::memcpy(data, bytes_->constData() + offset_, static_cast<size_t>(count));
        offset_ += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const QByteArray* bytes_;
    qint64 offset_ = 0;
};

QByteArray readFile(const QString& name) {
    QFile file(name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

struct Page {
    const char* name;
    int width, height;
    int xDpi, yDpi;
    int orientation;
    QRgb colour0, colour1;
};

// The page's rows as stored: strokes that show any turn, mirror or shift.
std::vector<uint8_t> pattern(const Page& page) {
    const size_t rowBytes = (static_cast<size_t>(page.width) + 7) / 8;
    std::vector<uint8_t> rows(rowBytes * static_cast<size_t>(page.height), 0);
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
            if ((x * 7 + y * 3) % 11 < 4 || x == y) rows[y * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
    return rows;
}

QByteArray encode(const Page& page, const std::vector<uint8_t>& rows) {
    KevoSettings settings;
    kevoDefaultSettings(&settings);
    settings.xResolution = page.xDpi;
    settings.yResolution = page.yDpi;
    settings.orientation = page.orientation;
    const QRgb colours[2] = {page.colour0, page.colour1};
    for (int i = 0; i < 2; ++i) {
        settings.palette[i][0] = uint8_t(qRed(colours[i]));
        settings.palette[i][1] = uint8_t(qGreen(colours[i]));
        settings.palette[i][2] = uint8_t(qBlue(colours[i]));
    }
    uint8_t* out = nullptr;
    size_t size = 0;
    const size_t rowBytes = (static_cast<size_t>(page.width) + 7) / 8;
    EXPECT_EQ(kevoEncode(rows.data(), rowBytes, page.width, page.height, &settings, &out, &size), KEVO_OK);
    QByteArray file(reinterpret_cast<const char*>(out), static_cast<qsizetype>(size));
    kevoFree(out);
    return file;
}

// What the reader must give: the rows upright, in the page's colours.
QImage expected(const Page& page, const std::vector<uint8_t>& rows) {
    QImage image(page.width, page.height, QImage::Format_RGB32);
    const size_t rowBytes = (static_cast<size_t>(page.width) + 7) / 8;
    for (int y = 0; y < page.height; ++y) {
        const int stored = page.orientation == 2 ? page.height - 1 - y : y;
        for (int x = 0; x < page.width; ++x)
            image.setPixel(x, y, (rows[stored * rowBytes + x / 8] >> (7 - x % 8)) & 1 ? page.colour1 : page.colour0);
    }
    return image;
}

long peakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss * 1024L;
}

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

constexpr QRgb WHITE = 0xFFFFFFFF, BLACK = 0xFF000000;

const Page PAGES[] = {
    {"plain", 37, 23, 300, 300, 0, WHITE, BLACK},
    {"bottom-up", 37, 23, 300, 300, 2, WHITE, BLACK},
    {"colours and resolutions", 64, 9, 200, 100, 0, qRgb(250, 240, 200), qRgb(20, 40, 120)},
    {"black first, bottom-up", 9, 40, 600, 600, 2, BLACK, WHITE},
    {"one column", 1, 20, 72, 72, 0, WHITE, BLACK},
    {"widest", 29999, 2, 300, 300, 0, WHITE, BLACK},
};

TEST(QtReader, PagesOnRandomAccessAndSequentialDevices) {
    for (const Page& page : PAGES) {
        SCOPED_TRACE(page.name);
        const std::vector<uint8_t> rows = pattern(page);
        QByteArray file = encode(page, rows);
        const QImage want = expected(page, rows);
        for (bool sequential : {false, true}) {
            SCOPED_TRACE(sequential ? "sequential" : "random access");
            QBuffer plainBuffer(&file);
            SequentialBuffer sequentialBuffer(&file);
            QIODevice& device = sequential ? static_cast<QIODevice&>(sequentialBuffer) : plainBuffer;
            ASSERT_TRUE(device.open(QIODevice::ReadOnly));
            QImageReader reader(&device); // no format named: found by the content
            ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
            EXPECT_EQ(reader.format(), QByteArray("kevo"));
            // Size and format from the header, before any decode and without consuming it.
            EXPECT_EQ(reader.size(), QSize(page.width, page.height));
            EXPECT_EQ(reader.imageFormat(), QImage::Format_Mono);
            const QImage image = reader.read();
            ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
            EXPECT_EQ(image.format(), QImage::Format_Mono);
            EXPECT_EQ(image.colorTable(), QVector<QRgb>({page.colour0, page.colour1}));
            EXPECT_EQ(image.convertToFormat(QImage::Format_RGB32), want);
            EXPECT_EQ(image.dotsPerMeterX(), qRound(page.xDpi / 0.0254));
            EXPECT_EQ(image.dotsPerMeterY(), qRound(page.yDpi / 0.0254));
        }
    }
}

TEST(QtReader, CorpusPagesMatchTheirPbm) {
#if KEVO_UNDER_VALGRIND_KNOWN
    // Comparing the converted pages makes memcheck report a conditional jump in code it cannot
    // name (neither the handler's nor its callers'); the handler's reads are checked under
    // valgrind by the other cases here and by the fuzz targets' regression runs.
    if (RUNNING_ON_VALGRIND) GTEST_SKIP() << "not under valgrind";
#endif
    QString corpus = QString::fromLocal8Bit(qgetenv("KEVO_CORPUS_DIR"));
    const QStringList pages = QDir(corpus + "/kevo").entryList({"*.kevo"}, QDir::Files, QDir::Name);
    if (pages.isEmpty()) {
        if (qgetenv("KEVO_REQUIRE_CORPUS") == "1") {
            FAIL() << "no corpus in " << corpus.toStdString();
        }
        GTEST_SKIP() << "no corpus in " << corpus.toStdString();
    }
    for (const QString& name : pages) {
        SCOPED_TRACE(name.toStdString());
        QImageReader reader(corpus + "/kevo/" + name);
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        QString pbm = corpus + "/" + name;
        pbm.replace(pbm.size() - 5, 5, ".pbm");
        const QImage want(pbm, "PBM");
        ASSERT_FALSE(want.isNull());
        EXPECT_EQ(image.convertToFormat(QImage::Format_RGB32), want.convertToFormat(QImage::Format_RGB32));
    }
}

TEST(QtReader, PluginIsKnownByNameMimeTypeAndSuffix) {
    EXPECT_TRUE(QImageReader::supportedImageFormats().contains("kevo"));
    EXPECT_TRUE(QImageReader::supportedMimeTypes().contains("image/x-kevo"));
    EXPECT_EQ(QImageReader::imageFormatsForMimeType("image/x-kevo"), QList<QByteArray>({"kevo"}));
    QTemporaryDir folder;
    const Page page = PAGES[0];
    const QByteArray file = encode(page, pattern(page));
    for (const char* name : {"page.kevo", "page"}) {
        QFile out(folder.filePath(name));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(file);
        out.close();
        QImageReader reader(folder.filePath(name));
        EXPECT_EQ(reader.format(), QByteArray("kevo")) << name;
        EXPECT_FALSE(reader.read().isNull()) << name;
    }
    // A PNG under the format's name is not taken for a page.
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    QImage picture(4, 4, QImage::Format_Mono);
    picture.fill(0); // a new image's pixels are not set
    picture.save(&png, "PNG");
    png.close();
    png.open(QIODevice::ReadOnly);
    EXPECT_TRUE(QImageReader(&png, "kevo").read().isNull());
}

// The page's header with a code of zeros: 46 bytes that claim the largest page.
QByteArray hugeClaimedPage() {
    QByteArray file = readFile(QStringLiteral(KEVO_REGRESSION_INPUTS "/huge-claimed-page"));
    return file.left(46);
}

TEST(QtReader, HostilePagesAreErrors) {
    const QByteArray huge = hugeClaimedPage();
    {
        QBuffer device;
        device.setData(huge);
        device.open(QIODevice::ReadOnly);
        QImageReader reader(&device);
        EXPECT_EQ(reader.size(), QSize(KEVO_MAX_WIDTH, KEVO_MAX_HEIGHT)); // told, never allocated
        const long before = peakResidentBytes();
        EXPECT_TRUE(reader.read().isNull());
        if (!sanitized()) {
            EXPECT_LT(peakResidentBytes() - before, 50L << 20);
        }
        EXPECT_EQ(reader.error(), QImageReader::InvalidDataError);
    }
    // A page cut short, and a damaged one: no image, whatever rows came before.
    const Page page{"tall", 64, 400, 300, 300, 0, WHITE, BLACK};
    const QByteArray whole = encode(page, pattern(page));
    const QByteArray damaged = readFile(QStringLiteral(KEVO_REGRESSION_INPUTS "/tall-random-stream"));
    for (const QByteArray& bytes : {whole.left(whole.size() / 2), damaged, whole.left(28)}) {
        QBuffer device;
        device.setData(bytes);
        device.open(QIODevice::ReadOnly);
        QImageReader reader(&device, "kevo");
        EXPECT_TRUE(reader.read().isNull()) << bytes.size();
        EXPECT_EQ(reader.error(), QImageReader::InvalidDataError);
    }
}

TEST(QtReader, PagesPastTheAllocationLimitAreRefused) {
    const Page page{"square", 4096, 4096, 300, 300, 0, WHITE, BLACK}; // 2 MiB as Format_Mono
    const std::vector<uint8_t> rows(512 * 4096, 0);
    QByteArray file = encode(page, rows);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const int limit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(1);
    {
        QBuffer device(&file);
        device.open(QIODevice::ReadOnly);
        EXPECT_TRUE(QImageReader(&device).read().isNull());
    }
    QImageReader::setAllocationLimit(limit);
#endif
    QBuffer device(&file);
    device.open(QIODevice::ReadOnly);
    EXPECT_EQ(QImageReader(&device).read().size(), QSize(4096, 4096));
}

TEST(QtReader, KeptFuzzInputsLoadOrFailCleanly) {
    const QDir folder(QStringLiteral(KEVO_REGRESSION_INPUTS));
    const QStringList inputs = folder.entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(inputs.isEmpty());
    for (const QString& name : inputs) {
        SCOPED_TRACE(name.toStdString());
        QImageReader reader(folder.filePath(name));
        const QImage image = reader.read();
        if (!image.isNull()) {
            EXPECT_EQ(image.format(), QImage::Format_Mono);
            EXPECT_EQ(image.colorCount(), 2);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir runtime; // Qt's runtime folder, not the user's
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QGuiApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
