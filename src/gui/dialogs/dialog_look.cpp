#include "gui/dialogs/dialog_look.h"

#include "core/config/config.h"
#include "gui/common/qt_text.h"
#include "gui/look/style_sheet.h"
#include "gui/widgets/image_button.h"

#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>

#include <algorithm>
#include <optional>

namespace tw::gui {
namespace {

// Follows the box: its width, its title (a count-down changes the title every second).
class DialogTitleRow final : public QWidget
{
public:
    explicit DialogTitleRow(QMessageBox& box) : QWidget(&box), m_box(box)
    {
        setObjectName("dialog_title_row");
        setAttribute(Qt::WA_StyledBackground);
        m_title = new QLabel(this);
        m_title->setObjectName("dialog_title");
        m_title->setTextFormat(Qt::PlainText);
        m_close = new HeaderButton(to_qstring(config::PATH().CLOSE_ICON_PATH), this);
        m_close->setObjectName("dialog_close");
        // Enter answers the box's default button, never this one.
        m_close->setAutoDefault(false);
        m_close->setFocusPolicy(Qt::NoFocus);
        m_close->setCursor(Qt::PointingHandCursor);
        // A close goes through the box's escape button (No in a question), as the frame's cross did.
        connect(m_close, &QPushButton::clicked, &box, &QWidget::close);
        box.installEventFilter(this);
        follow_box();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_box &&
            (event->type() == QEvent::WindowTitleChange || event->type() == QEvent::Resize))
            follow_box();
        return QWidget::eventFilter(watched, event);
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            m_grab = event->globalPos() - m_box.pos();
        QWidget::mousePressEvent(event);
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (m_grab && (event->buttons() & Qt::LeftButton))
            m_box.move(event->globalPos() - *m_grab);
        QWidget::mouseMoveEvent(event);
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        m_grab.reset();
        QWidget::mouseReleaseEvent(event);
    }

private:
    void follow_box()
    {
        setGeometry(0, 0, m_box.width(), DIALOG_TITLE_HEIGHT);
        const int gap = (DIALOG_TITLE_HEIGHT - m_close->height()) / 2;
        m_close->move(width() - m_close->width() - gap, gap);
        m_title->setGeometry(12, 0, std::max(0, m_close->x() - 12 - gap), DIALOG_TITLE_HEIGHT);
        m_title->setText(m_box.windowTitle());
        raise();
    }

    QMessageBox& m_box;
    QLabel* m_title = nullptr;
    HeaderButton* m_close = nullptr;
    std::optional<QPoint> m_grab;
};

} // namespace

void dress_dialog(QMessageBox& box)
{
    box.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    box.setObjectName("launcher_dialog");
    // Its own sheet, so a box looks the same under the main window, under the settings window and
    // without a parent.
    box.setStyleSheet(to_qstring(dialogStyleSheet));
    // The box's layout keeps clear of the title row; its size follows from the layout.
    box.setContentsMargins(0, DIALOG_TITLE_HEIGHT, 0, 0);
    new DialogTitleRow(box);
}

} // namespace tw::gui
