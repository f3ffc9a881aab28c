// The language selector: three flags, dimmed except the one the player is pointing at.
#pragma once

#include <QComboBox>
#include <QIcon>
#include <QStyledItemDelegate>

#include <vector>

// The picture at `icon_path` with #382f1b at opacity `alpha` (0..255) painted over its opaque pixels
// only; alpha 0 leaves it unchanged.
class LocaleIcon : public QIcon
{
public:
    explicit LocaleIcon(const QString& icon_path, int alpha = 0);
    static QPixmap tinted(const QString& icon_path, int alpha);
};

// Paints items as if never selected, so the popup shows no selection highlight.
class SelectionKillerDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

class LocaleComboBox : public QComboBox
{
    Q_OBJECT
public:
    static constexpr int DIMMED_ALPHA = 150;

    explicit LocaleComboBox(QWidget* parent = nullptr);

    // Whether item `index` shows its lit flag.
    bool is_lit(int index) const;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void dim_all();
    void set_lit(int index, bool lit);

    struct Icons
    {
        QIcon dimmed;
        QIcon lit;
    };
    std::vector<Icons> m_icons;
    std::vector<bool> m_lit;
};
