/*
 * Sets up a label for justified, word-wrapped rich text at construction.
 */
#include "gui/widgets/justify_label.h"

JustifyLabel::JustifyLabel()
{
    setWordWrap(true);
    setTextFormat(Qt::RichText);
    setAlignment(Qt::AlignJustify);
}
