// The language selector: tinted flags, which flag is lit when, and a popup without selection highlight.
#include "gui_fixture.h"

#include "gui/widgets/locale_combo_box.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Lit = QVector<bool>;

// Entries stand in the order of the combo box indices, so one comparison shows both that the
// expected flag is lit and that the other two are dark.
Lit lit_flags(const LocaleComboBox& box)
{
    return {box.is_lit(0), box.is_lit(1), box.is_lit(2)};
}

} // namespace

class LocaleSelectorTest : public QObject
{
    Q_OBJECT
private slots:
    void tint_covers_only_opaque_pixels()
    {
        QTemporaryDir dir;
        // The left two columns are opaque white and the right two fully transparent, so one
        // picture shows both where the tint must land and where it must not.
        QImage half(4, 2, QImage::Format_ARGB32);
        half.fill(Qt::transparent);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                half.setPixelColor(x, y, Qt::white);
        const QString path = dir.filePath("half.png");
        QVERIFY(half.save(path));

        // Strength 0 must leave the picture as it was. The conversion is needed because images in
        // different formats do not compare equal, and a pixmap may come back in another one.
        const QImage lit = LocaleIcon(path, 0).pixmap(4, 2).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(lit, half);

        const QImage dimmed =
            LocaleIcon(path, 150).pixmap(4, 2).toImage().convertToFormat(QImage::Format_ARGB32);
        // White under #382f1b at 150/255: each channel is mixed, the pixel stays opaque.
        const QColor tinted = dimmed.pixelColor(0, 0);
        QCOMPARE(tinted.alpha(), 255);
        // Ordinary alpha blending over white: for red, 255 * 105/255 + 56 * 150/255 is about
        // 137.9, so 138; green gives 133 and blue 121.
        const auto mix = [](int over) { return qRound(255 * (1 - 150 / 255.0) + over * 150 / 255.0); };
        // One step either way is allowed, since the painter may round the blend differently from
        // this formula.
        QVERIFY(qAbs(tinted.red() - mix(0x38)) <= 1);
        QVERIFY(qAbs(tinted.green() - mix(0x2f)) <= 1);
        QVERIFY(qAbs(tinted.blue() - mix(0x1b)) <= 1);
        QCOMPARE(dimmed.pixelColor(3, 1).alpha(), 0);
    }

    void flags_follow_the_mouse_and_the_popup()
    {
        LocaleComboBox box;
        // The index is set before the mouse arrives, so entering must light flag 1, the current
        // language, and not simply the first.
        box.setCurrentIndex(1);
        QCOMPARE(box.count(), 3);
        QCOMPARE(lit_flags(box), Lit({false, false, false}));

        gui_test::mouse_enter(&box);
        QCOMPARE(lit_flags(box), Lit({false, true, false}));
        gui_test::mouse_leave(&box);
        QCOMPARE(lit_flags(box), Lit({false, false, false}));

        gui_test::mouse_enter(&box);
        // The popup's signals are emitted by hand, so no popup has to open. The highlighted entry
        // takes the light from the current one although the mouse is still over the box.
        emit box.highlighted(2);
        QCOMPARE(lit_flags(box), Lit({false, false, true}));
        emit box.highlighted(0);
        QCOMPARE(lit_flags(box), Lit({true, false, false}));
        emit box.activated(0);
        QCOMPARE(lit_flags(box), Lit({false, false, false}));

        gui_test::mouse_enter(&box);
        // Gaining focus must put the flags out even while the mouse is inside, which the enter
        // event just before sets up.
        QFocusEvent focus(QEvent::FocusIn);
        QApplication::sendEvent(&box, &focus);
        QCOMPARE(lit_flags(box), Lit({false, false, false}));
    }

    void popup_items_paint_as_never_selected()
    {
        LocaleComboBox box;
        auto* delegate = box.itemDelegate();
        QVERIFY(qobject_cast<SelectionKillerDelegate*>(delegate));
        QStandardItemModel model;
        model.appendRow(new QStandardItem("item"));
        const QModelIndex index = model.index(0, 0);

        // Each call paints the same item on a fresh transparent image, so two results can differ
        // only through the delegate or the state passed in.
        auto paint_with = [&](QAbstractItemDelegate* painter_delegate, QStyle::State state) {
            QImage image(60, 20, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            QStyleOptionViewItem option;
            option.initFrom(box.view());
            option.rect = image.rect();
            option.state = state;
            painter_delegate->paint(&painter, option, index);
            return image;
        };
        const QStyle::State plain = QStyle::State_Enabled | QStyle::State_Active;
        QStyledItemDelegate ordinary;
        // This is the control: an ordinary delegate must paint a selected item differently.
        // Without that difference the equality checked next would prove nothing about the box's
        // own delegate.
        QVERIFY(paint_with(&ordinary, plain | QStyle::State_Selected) != paint_with(&ordinary, plain));
        QCOMPARE(paint_with(delegate, plain | QStyle::State_Selected), paint_with(delegate, plain));
    }
};

QObject* make_locale_selector_test()
{
    return new LocaleSelectorTest;
}

#include "locale_selector_test.moc"
