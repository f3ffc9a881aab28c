// What a new player sees before any state: windows inside the screen and over their owner, every box in
// the launcher's dark look with only a close control, links in the accent colour, a header row that ends
// at one spot in every language.
#include "gui_fixture.h"

#include "core/locale/catalogue.h"
#include "gui/common/qt_text.h"
#include "gui/common/ticker.h"
#include "gui/common/window_placement.h"
#include "gui/dialogs/dialog_look.h"
#include "gui/dialogs/message_box.h"
#include "gui/widgets/header_widget.h"
#include "gui/widgets/image_label.h"
#include "gui/widgets/progress_widgets.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstdlib>
#include <memory>

namespace {

// Whether `image` holds a pixel within `tolerance` of `colour` in every channel.
bool has_colour(const QImage& image, QColor colour, int tolerance)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) <= tolerance &&
                std::abs(pixel.green() - colour.green()) <= tolerance &&
                std::abs(pixel.blue() - colour.blue()) <= tolerance)
                return true;
        }
    return false;
}

// Pixels clearly blue: the toolkit's default link colour.
bool has_blue(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.blue() > 120 && pixel.blue() > pixel.red() + 60)
                return true;
        }
    return false;
}

// Ticks when told: a count-down's title change without waiting for it.
class FiringTicker final : public Ticker
{
public:
    void start(std::chrono::milliseconds) override { m_active = true; }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }
    void fire() { emit tick(); }

private:
    bool m_active = false;
};

} // namespace

class LookTest : public QObject
{
    Q_OBJECT
private slots:
    void positions_are_clamped_to_the_area_data()
    {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QPoint>("expected");
        // The area is (0, 0, 1280 x 800), as a 1280 x 800 screen without a task bar.
        QTest::newRow("inside stays") << QRect(100, 50, 400, 300) << QPoint(100, 50);
        QTest::newRow("off the top left") << QRect(-42, -111, 400, 300) << QPoint(0, 0);
        QTest::newRow("off the bottom right") << QRect(1100, 700, 400, 300) << QPoint(880, 500);
        // 1365 x 990: a 910 x 660 window at 150 %. Centred it would start at (-42, -95); its header
        // buttons must stay on the screen.
        QTest::newRow("larger than the screen") << QRect(-42, -95, 1365, 990) << QPoint(0, 0);
    }

    void positions_are_clamped_to_the_area()
    {
        QFETCH(QRect, frame);
        QFETCH(QPoint, expected);
        QCOMPARE(tw::gui::clamped_position(frame, QRect(0, 0, 1280, 800)), expected);
    }

    void secondary_window_opens_over_its_owner_and_on_the_screen()
    {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QWidget owner;
        owner.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        owner.resize(300, 200);
        QWidget secondary(&owner, Qt::Window | Qt::FramelessWindowHint);
        secondary.resize(120, 80);

        owner.move(area.topLeft() + QPoint(100, 100));
        owner.show();
        tw::gui::centre_on(secondary, owner);
        QCOMPARE(secondary.geometry().center(), owner.geometry().center());

        // The owner dragged half off the screen: the secondary window stays whole on it.
        owner.move(area.topLeft() - QPoint(250, 150));
        tw::gui::centre_on(secondary, owner);
        QCOMPARE(secondary.pos(), area.topLeft());

        tw::gui::belong_to(secondary, owner);
        QVERIFY(secondary.windowHandle());
        QCOMPARE(secondary.windowHandle()->transientParent(), owner.windowHandle());
    }

    // Every box, whoever opens it: the dark look, and no frame of the window manager's (which may add
    // minimise and maximise) but a title row of its own that follows the title and closes the box.
    void boxes_are_dark_with_their_own_title_row()
    {
        QWidget owner;
        for (QWidget* parent : {static_cast<QWidget*>(nullptr), &owner}) {
            auto hand = std::make_unique<FiringTicker>();
            FiringTicker* ticker = hand.get();
            QuestionMessageBox question("Title", "Question?", parent, 3, std::move(hand));
            QMessageBox warning(QMessageBox::Warning, "Title", "Warning", QMessageBox::Ok, parent);
            tw::gui::dress_dialog(warning);
            for (QMessageBox* box : {static_cast<QMessageBox*>(&question), &warning}) {
                QVERIFY(box->windowFlags() & Qt::FramelessWindowHint);
                QCOMPARE(box->windowFlags() & Qt::WindowType_Mask, Qt::Dialog);
                box->show();
                QApplication::processEvents();
                auto* title = box->findChild<QLabel*>("dialog_title");
                auto* close = box->findChild<QPushButton*>("dialog_close");
                QVERIFY(title && close);
                QCOMPARE(title->text(), box->windowTitle());
                // The row spans the box and the box's own widgets start below it.
                const QWidget* row = title->parentWidget();
                QCOMPARE(row->geometry(), QRect(0, 0, box->width(), tw::gui::DIALOG_TITLE_HEIGHT));
                for (const QWidget* child : box->findChildren<QWidget*>())
                    if (child->isVisible() && child != row && !row->isAncestorOf(child))
                        QVERIFY(child->mapTo(box, QPoint(0, 0)).y() >= tw::gui::DIALOG_TITLE_HEIGHT);
                QVERIFY(close->geometry().right() < box->width());
                const QImage image = box->grab().toImage();
                const QImage button = box->buttons().front()->grab().toImage();
                QCOMPARE(image.pixelColor(4, tw::gui::DIALOG_TITLE_HEIGHT + 4), QColor(0x23, 0x23, 0x23));
                QCOMPARE(button.pixelColor(4, button.height() / 2), QColor(0x36, 0x36, 0x36));
                QVERIFY(!close->autoDefault());
                box->hide();
            }
            // The count-down's title reaches the row; the row's close answers No.
            question.show();
            ticker->fire();
            QCOMPARE(question.findChild<QLabel*>("dialog_title")->text(), QString("Title (2)"));
            QTest::mouseClick(question.findChild<QPushButton*>("dialog_close"), Qt::LeftButton);
            QVERIFY(!question.isVisible());
            QCOMPARE(question.clickedButton(), question.no_button());
            QVERIFY(!question.time_is_over());
        }
    }

    void support_link_in_the_status_line_is_in_the_accent_colour()
    {
        LabelStatus status;
        status.setTextFormat(Qt::RichText);
        status.setText(tw::gui::to_qstring(tw::locale::get_text(tw::locale::STATE::CRITICAL_ERROR)));
        QVERIFY(status.text().contains("<a "));
        const QImage image = status.grab().toImage();
        QVERIFY(has_colour(image, QColor(0xB6, 0x92, 0x6E), 24));
        QVERIFY(!has_blue(image));
    }

    // Started in one language and switched live to each, the row ends at the same spot.
    void header_row_ends_at_one_spot_in_every_language()
    {
        QWidget window;
        window.resize(900, 200);
        auto* header = new HeaderWidget(&window);
        header->move(450, 100);
        window.show();
        int right_end = -1;
        for (const int language : {2, 0, 1, 2}) {
            gui_test::switch_language(language);
            QApplication::processEvents();
            QCOMPARE(header->geometry(), QRect(450, 100, HeaderWidget::ROW_WIDTH, HeaderWidget::ROW_HEIGHT));
            const int end = header->mapTo(&window, header->registr->geometry().topRight()).x();
            QVERIFY(end < 840); // left of the language selector
            QVERIFY(header->mapTo(&window, header->support->geometry().topLeft()).x() >= 450);
            if (right_end < 0)
                right_end = end;
            QCOMPARE(end, right_end);
        }
        gui_test::switch_language(1);
    }
};

QObject* make_look_test()
{
    return new LookTest;
}

#include "look_test.moc"
