#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace quorvel {

// Colours that mean the same on every screen.
namespace palette {
// QRgb is laid out as 0xAARRGGBB: here alpha is FF (opaque), red 6C, green 63 and blue FF. Leaving
// out the leading FF would give a fully transparent colour wherever the alpha is kept.
inline constexpr QRgb violet = 0xFF6C63FF; // main action, selection
inline constexpr QRgb teal = 0xFF00D4AA;   // joining, sync activity
inline constexpr QRgb amber = 0xFFFFBE5E;  // the host
inline constexpr QRgb red = 0xFFFF4757;    // errors, large drift
inline constexpr QRgb green = 0xFF2ED573;  // success, in step
inline constexpr QRgb grey = 0xFF8888AA;   // secondary text
inline constexpr QRgb lightViolet = 0xFF9D97FF;
inline constexpr QRgb surface = 0xFF12121A;
inline constexpr QRgb onSurface = 0xFFF0F0FF;
inline constexpr QRgb background = 0xFF0A0A0F;
inline constexpr QRgb fieldFill = 0xFF1A1A26;
inline constexpr QRgb outline = 0xFF2A2A3A;
} // namespace palette

// One text role of the theme: face, size, weight, spacing and colour.
struct TextRole {
    // Q_GADGET gives a value type its properties without making it a QObject, so it can still be
    // copied. The macro ends in a private section, which is why the fields need the "public:"
    // further down.
    Q_GADGET
    QML_VALUE_TYPE(textRole)
    Q_PROPERTY(QFont font MEMBER font CONSTANT)
    Q_PROPERTY(QColor color MEMBER color CONSTANT)

public:
    QFont font;
    QColor color;
};

// The complete visual theme: palette, text roles and component metrics.
struct ThemeData {
    // QML sees only what has a Q_PROPERTY line, so a new field needs both the member and its
    // property.
    Q_GADGET
    QML_VALUE_TYPE(themeData)
    Q_PROPERTY(QColor primary MEMBER primary CONSTANT)
    Q_PROPERTY(QColor onPrimary MEMBER onPrimary CONSTANT)
    Q_PROPERTY(QColor secondary MEMBER secondary CONSTANT)
    Q_PROPERTY(QColor onSecondary MEMBER onSecondary CONSTANT)
    Q_PROPERTY(QColor error MEMBER error CONSTANT)
    Q_PROPERTY(QColor onError MEMBER onError CONSTANT)
    Q_PROPERTY(QColor surface MEMBER surface CONSTANT)
    Q_PROPERTY(QColor onSurface MEMBER onSurface CONSTANT)
    Q_PROPERTY(QColor background MEMBER background CONSTANT)
    Q_PROPERTY(QColor fieldFill MEMBER fieldFill CONSTANT)
    Q_PROPERTY(QColor outline MEMBER outline CONSTANT)
    Q_PROPERTY(QColor muted MEMBER muted CONSTANT)
    Q_PROPERTY(TextRole displayLarge MEMBER displayLarge CONSTANT)
    Q_PROPERTY(TextRole displayMedium MEMBER displayMedium CONSTANT)
    Q_PROPERTY(TextRole titleLarge MEMBER titleLarge CONSTANT)
    Q_PROPERTY(TextRole titleMedium MEMBER titleMedium CONSTANT)
    Q_PROPERTY(TextRole labelLarge MEMBER labelLarge CONSTANT)
    Q_PROPERTY(TextRole bodyLarge MEMBER bodyLarge CONSTANT)
    Q_PROPERTY(TextRole bodyMedium MEMBER bodyMedium CONSTANT)
    Q_PROPERTY(TextRole bodySmall MEMBER bodySmall CONSTANT)
    Q_PROPERTY(TextRole appBarTitle MEMBER appBarTitle CONSTANT)
    Q_PROPERTY(TextRole button MEMBER button CONSTANT)
    Q_PROPERTY(TextRole fieldLabel MEMBER fieldLabel CONSTANT)
    Q_PROPERTY(TextRole fieldHint MEMBER fieldHint CONSTANT)
    Q_PROPERTY(TextRole snackText MEMBER snackText CONSTANT)
    Q_PROPERTY(int cardRadius MEMBER cardRadius CONSTANT)
    Q_PROPERTY(int fieldRadius MEMBER fieldRadius CONSTANT)
    Q_PROPERTY(int fieldPaddingH MEMBER fieldPaddingH CONSTANT)
    Q_PROPERTY(int fieldPaddingV MEMBER fieldPaddingV CONSTANT)
    Q_PROPERTY(int buttonRadius MEMBER buttonRadius CONSTANT)
    Q_PROPERTY(int buttonPaddingH MEMBER buttonPaddingH CONSTANT)
    Q_PROPERTY(int buttonPaddingV MEMBER buttonPaddingV CONSTANT)
    Q_PROPERTY(int snackRadius MEMBER snackRadius CONSTANT)

public:
    QColor primary, onPrimary, secondary, onSecondary, error, onError;
    QColor surface, onSurface, background, fieldFill, outline, muted;
    TextRole displayLarge, displayMedium, titleLarge, titleMedium, labelLarge;
    TextRole bodyLarge, bodyMedium, bodySmall;
    TextRole appBarTitle, button, fieldLabel, fieldHint, snackText;
    // These initialisers are the real metrics of the theme, because makeDarkTheme sets colours and
    // text roles only. Changing one here changes it for C++ and QML alike.
    int cardRadius = 16;
    int fieldRadius = 12;
    int fieldPaddingH = 16;
    int fieldPaddingV = 14;
    int buttonRadius = 12;
    int buttonPaddingH = 24;
    int buttonPaddingV = 14;
    int snackRadius = 12;
};

// The application's one theme, reachable from QML as AppTheme.darkTheme.
class AppTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(ThemeData darkTheme READ darkThemeValue CONSTANT)

public:
    // Static, so C++ callers need no AppTheme instance; the reference stays valid until static
    // objects are destroyed at exit.
    static const ThemeData& darkTheme();

    // Registers the bundled faces and colour emoji; call once before any window.
    static void installFonts();

private:
    // The getter behind the QML property. It returns a copy because the property type is a value,
    // so QML never holds a reference into the shared theme.
    ThemeData darkThemeValue() const { return darkTheme(); }
};

// The palette's colours that no role of the theme carries, for QML
// (AppPalette.amber); the others are read from AppTheme.darkTheme.
class AppPalette : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor amber READ amber CONSTANT)
    Q_PROPERTY(QColor lightViolet READ lightViolet CONSTANT)

public:
    QColor amber() const { return QColor::fromRgba(palette::amber); }
    QColor lightViolet() const { return QColor::fromRgba(palette::lightViolet); }
};

} // namespace quorvel
