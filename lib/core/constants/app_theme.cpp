/*
 * Builds the dark theme from the palette constants and registers the fonts it names. The theme is
 * made on first use and then shared by reference. Font registration is a separate step that the
 * theme does not trigger: until it has run, Qt may pick another face for the family names.
 */
#include "core/constants/app_theme.h"

#include "core/utils/app_logger.h"

#include <QDirIterator>
#include <QFontDatabase>

namespace quorvel {

namespace {

// These must match the family names inside the bundled font files: QFont looks faces up by name
// and quietly takes a substitute when none matches.
const QString headingFamily = QStringLiteral("Space Grotesk");
const QString bodyFamily = QStringLiteral("Inter");

TextRole role(const QString& family, int pixelSize, QFont::Weight weight, QRgb color, qreal letterSpacing = 0)
{
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    // Zero leaves the font's default spacing alone. Otherwise the value is added in pixels between
    // letters, so -0.5 sets displayLarge tighter and 0.5 sets labelLarge wider.
    if (letterSpacing != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    // fromRgba keeps the alpha byte, which the QColor(QRgb) constructor would ignore.
    return {font, QColor::fromRgba(color)};
}

ThemeData makeDarkTheme()
{
    using namespace palette;
    // Radii and paddings are not assigned below; they keep the member initialisers of ThemeData.
    ThemeData t;
    t.primary = QColor::fromRgba(violet);
    t.onPrimary = QColor::fromRgba(0xFFFFFFFF);
    t.secondary = QColor::fromRgba(teal);
    t.onSecondary = QColor::fromRgba(0xFF000000);
    t.error = QColor::fromRgba(red);
    t.onError = QColor::fromRgba(0xFF000000);
    t.surface = QColor::fromRgba(palette::surface);
    t.onSurface = QColor::fromRgba(palette::onSurface);
    t.background = QColor::fromRgba(palette::background);
    t.fieldFill = QColor::fromRgba(palette::fieldFill);
    t.outline = QColor::fromRgba(palette::outline);
    t.muted = QColor::fromRgba(grey);

    t.displayLarge = role(headingFamily, 32, QFont::Bold, palette::onSurface, -0.5);
    t.displayMedium = role(headingFamily, 24, QFont::Bold, palette::onSurface);
    t.titleLarge = role(headingFamily, 20, QFont::DemiBold, palette::onSurface);
    t.titleMedium = role(headingFamily, 16, QFont::DemiBold, palette::onSurface);
    // The dark scheme's default label colour is the on-surface colour.
    t.labelLarge = role(headingFamily, 14, QFont::DemiBold, palette::onSurface, 0.5);
    t.bodyLarge = role(bodyFamily, 16, QFont::Normal, palette::onSurface);
    t.bodyMedium = role(bodyFamily, 14, QFont::Normal, grey);
    t.bodySmall = role(bodyFamily, 12, QFont::Normal, grey);

    t.appBarTitle = role(headingFamily, 18, QFont::Bold, palette::onSurface);
    t.button = role(headingFamily, 15, QFont::DemiBold, 0xFFFFFFFF, 0.3);
    t.fieldLabel = role(bodyFamily, 16, QFont::Normal, grey);
    t.fieldHint = role(bodyFamily, 14, QFont::Normal, grey);
    t.snackText = role(bodyFamily, 14, QFont::Normal, palette::onSurface);
    return t;
}

} // namespace

const ThemeData& AppTheme::darkTheme()
{
    static const ThemeData theme = makeDarkTheme();
    return theme;
}

void AppTheme::installFonts()
{
    QDirIterator it(QStringLiteral(":/fonts"));
    while (it.hasNext()) {
        const QString path = it.next();
        // A negative id means the font could not be loaded. The loop goes on, so one bad file
        // costs only its own face.
        if (QFontDatabase::addApplicationFont(path) < 0)
            AppLogger::warning(u"Police non chargée: " % path);
    }
    // Colour emoji inside Inter or Space Grotesk text would otherwise fall back
    // to a monochrome face.
    const QString emoji = QStringLiteral("Noto Color Emoji");
    QFont::insertSubstitution(bodyFamily, emoji);
    QFont::insertSubstitution(headingFamily, emoji);
}

} // namespace quorvel
