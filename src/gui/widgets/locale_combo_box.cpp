/*
 * Fills a combo box with flag items without text, each with a dimmed and a lit icon prepared at
 * construction. Highlighting a row in the popup lights that row alone, choosing one dims them all,
 * and the mouse entering or leaving the box switches the current item. These changes go through
 * one setter, which keeps the lit flags and the item icons in step.
 */
#include "gui/widgets/locale_combo_box.h"

#include "core/config/config.h"
#include "gui/common/qt_text.h"
#include "gui/look/picture.h"

#include <QPainter>

QPixmap LocaleIcon::tinted(const QString& icon_path, int alpha)
{
    QPixmap pixmap = tw::gui::load_picture(icon_path);
    // A painter cannot work on a null pixmap, so a picture that did not load is returned as it is.
    if (pixmap.isNull() || alpha <= 0)
        return pixmap;
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(QRect(QPoint(0, 0), tw::gui::logical_size(pixmap)),
                     QColor(0x38, 0x2f, 0x1b, qMin(alpha, 255)));
    return pixmap;
}

LocaleIcon::LocaleIcon(const QString& icon_path, int alpha) : QIcon(tinted(icon_path, alpha)) {}

void SelectionKillerDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    QStyleOptionViewItem unselected(option);
    // The option is const, so the flag is cleared in a copy; the other state flags still reach the
    // base class.
    unselected.state &= ~QStyle::State_Selected;
    QStyledItemDelegate::paint(painter, unselected, index);
}

LocaleComboBox::LocaleComboBox(QWidget* parent) : QComboBox(parent)
{
    using tw::gui::to_qstring;
    const auto& path = tw::config::PATH();
    // setItemDelegate() does not take ownership; the parent given here deletes the delegate.
    setItemDelegate(new SelectionKillerDelegate(this));
    for (const auto& flag : {path.RU_ICON_PATH, path.EN_ICON_PATH, path.CN_ICON_PATH}) {
        const QString file = to_qstring(flag);
        // Both vectors grow together with the items, so one index serves m_icons, m_lit and the
        // box.
        m_icons.push_back({LocaleIcon(file, DIMMED_ALPHA), LocaleIcon(file, 0)});
        m_lit.push_back(false);
        addItem(m_icons.back().dimmed, QString());
    }
    // Flags at their own size rather than squeezed into the default 16 x 16.
    const QPixmap first = tw::gui::load_picture(to_qstring(path.RU_ICON_PATH));
    if (!first.isNull())
        setIconSize(tw::gui::logical_size(first));

    connect(this, qOverload<int>(&QComboBox::highlighted), this, [this](int index) {
        // The row highlighted before gets no signal of its own, so all are dimmed before the new
        // one is lit.
        dim_all();
        set_lit(index, true);
    });
    connect(this, qOverload<int>(&QComboBox::activated), this, [this](int) { dim_all(); });
}

bool LocaleComboBox::is_lit(int index) const
{
    return index >= 0 && index < static_cast<int>(m_lit.size()) && m_lit[static_cast<size_t>(index)];
}

void LocaleComboBox::dim_all()
{
    for (int i = 0; i < static_cast<int>(m_icons.size()); ++i)
        set_lit(i, false);
}

void LocaleComboBox::set_lit(int index, bool lit)
{
    // currentIndex() is -1 when nothing is selected; ignoring it here spares the event handlers a
    // check.
    if (index < 0 || index >= static_cast<int>(m_icons.size()))
        return;
    const auto& icons = m_icons[static_cast<size_t>(index)];
    m_lit[static_cast<size_t>(index)] = lit;
    setItemIcon(index, lit ? icons.lit : icons.dimmed);
}

void LocaleComboBox::focusInEvent(QFocusEvent* event)
{
    set_lit(currentIndex(), false);
    QComboBox::focusInEvent(event);
}

void LocaleComboBox::enterEvent(QEvent* event)
{
    set_lit(currentIndex(), true);
    QComboBox::enterEvent(event);
}

void LocaleComboBox::leaveEvent(QEvent* event)
{
    set_lit(currentIndex(), false);
    QComboBox::leaveEvent(event);
}
