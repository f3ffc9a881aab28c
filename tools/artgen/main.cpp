// tarnwick-artgen OUT_DIR: draws every picture of the launcher's resource folder into OUT_DIR (the "res"
// folder): the same files, byte for byte, on every run with the same fonts.
#include "art.h"

#include <QDir>
#include <QGuiApplication>
#include <QImageWriter>

#include <cstdio>

namespace {

// Creates the target folder when needed and reports failure by its return value, so the caller can
// go on with other pictures. A folder that cannot be made shows up as a failed write.
bool save(const QImage& image, const QString& path, const char* format = "png")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImageWriter writer(path, format);
    if (!writer.write(image)) {
        std::fprintf(stderr, "artgen: cannot write %s: %s\n", qPrintable(path),
                     qPrintable(writer.errorString()));
        return false;
    }
    // These are real pixels, so an @2x picture is listed at twice its drawn size.
    std::printf("%s %dx%d\n", qPrintable(path), image.width(), image.height());
    return true;
}

// The texts of one language as UTF-8. The code doubles as the folder name under locales and as the
// locale passed to the drawing functions, so it must be one they know.
struct LocaleTexts
{
    const char* code;
    const char* support;
    const char* account;
    const char* registration;
    const char* maintenance_title;
    const char* maintenance_text;
};

const LocaleTexts LOCALES[] = {
    {"ru", "ПОДДЕРЖКА", "ЛИЧНЫЙ КАБИНЕТ", "РЕГИСТРАЦИЯ", "На сервере идут технические работы",
     "Пожалуйста, загляните чуть позже"},
    {"en", "SUPPORT", "ACCOUNT", "REGISTRATION", "The server is under maintenance",
     "Please come back a little later"},
    {"cn", "客服支持", "账户", "注册", "服务器正在维护中", "请稍后再来"},
};

struct Badge
{
    const char* file;
    const char* initials;
    // Written as 0xRRGGBB. The missing alpha does no harm, as QColor built from a QRgb ignores it
    // and is opaque.
    QRgb colour;
};

// The community pages in the order the news panel shows them.
const Badge BADGES[] = {
    {"vk.png", "VK", 0x4c6f99},     {"telegram.png", "TG", 0x3591c4}, {"discord.png", "DC", 0x6470c8},
    {"rutube.png", "RT", 0x2f7f7a}, {"youtube.png", "YT", 0xb8443c},  {"fb.png", "FB", 0x3f5f9e},
};

} // namespace

int main(int argc, char** argv)
{
    // Created before the fonts are loaded, because Qt's font database needs the application
    // object. It also removes the options Qt itself understands from argc before the count is
    // checked.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarnwick-artgen RES_DIR\n");
        return 2;
    }
    const QDir res(QString::fromLocal8Bit(argv[1]));
    const artgen::Fonts fonts = artgen::load_fonts();
    using artgen::Glyph;

    // Gathers the results with &=, which still runs each save after a failure, so one run reports
    // all pictures that could not be written.
    bool ok = true;
    // Each picture at 1x, then at 2x for scaled screens (the launcher takes name@2x.png there).
    for (const qreal scale : {1.0, 2.0}) {
        // Has to precede the drawing calls below, because the image size is fixed when blank()
        // creates it.
        artgen::set_scale(scale);
        const QString at = scale == 1.0 ? QString() : QString("@2x");
        const auto file = [&](const QDir& dir, const QString& name) {
            return dir.filePath(name + at + ".png");
        };
        // The window: the positions of the main window need at least 890 x 645.
        ok &= save(artgen::background(fonts, 910, 660), file(res, "bg"));
        // The icon file holds its own sizes.
        if (scale == 1.0)
            ok &= save(artgen::application_icon(fonts, 64), res.filePath("Tarnwick_Launcher.ico"), "ico");
        ok &= save(artgen::header_button(Glyph::settings), file(res, "settings"));
        ok &= save(artgen::header_button(Glyph::minimize), file(res, "minimize"));
        ok &= save(artgen::header_button(Glyph::close), file(res, "close"));
        ok &= save(artgen::download_button(fonts, Glyph::pause), file(res, "pause"));
        ok &= save(artgen::download_button(fonts, Glyph::resume), file(res, "resume"));
        for (const char* code : {"ru", "en", "cn"})
            ok &= save(artgen::flag(code), file(res, code));
        for (const Badge& badge : BADGES)
            ok &= save(artgen::community_badge(fonts, badge.initials, QColor(badge.colour)),
                       file(res, QFileInfo(badge.file).completeBaseName()));

        for (const LocaleTexts& texts : LOCALES) {
            const QString code = texts.code;
            // The per-language pictures share their file names and differ by folder, such as
            // locales/ru/support.png and locales/en/support.png.
            const QDir dir(res.filePath("locales/" + code));
            ok &= save(artgen::maintenance(fonts, code, QString::fromUtf8(texts.maintenance_title),
                                           QString::fromUtf8(texts.maintenance_text)),
                       file(dir, "server_patch"));
            ok &= save(artgen::header_link(fonts, code, QString::fromUtf8(texts.support)),
                       file(dir, "support"));
            ok &= save(artgen::header_link(fonts, code, QString::fromUtf8(texts.account)),
                       file(dir, "account"));
            ok &= save(artgen::header_link(fonts, code, QString::fromUtf8(texts.registration)),
                       file(dir, "registr"));
            ok &= save(artgen::play_button(fonts, code), file(dir, "login"));
        }
    }
    // Status 1 means that at least one picture was not written; 2 is kept for wrong usage and
    // missing fonts.
    return ok ? 0 : 1;
}
