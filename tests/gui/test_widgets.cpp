#include "core/constants/app_theme.h"

#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQuickTest>

// Brings up what the application sets before its first window: the bundled
// fonts, the plain Controls style and the module's resources on the import path.
class WidgetsTestSetup : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void applicationAvailable()
    {
        quorvel::AppTheme::installFonts();
        QQuickStyle::setStyle(QStringLiteral("Basic"));
    }

    void qmlEngineAvailable(QQmlEngine* engine) { engine->addImportPath(QStringLiteral("qrc:/")); }
};

QUICK_TEST_MAIN_WITH_SETUP(test_widgets, WidgetsTestSetup)
#include "test_widgets.moc"
