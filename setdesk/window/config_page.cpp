// config_page.cpp -- what every page of the configuration sheet shares.
#include "config_page.h"

#include "regops.h"

#include <QLineEdit>

namespace setdesk {

QLineEdit* make_text_field(QWidget* parent, const char* object_name) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(object_name);
    field->setMaxLength(static_cast<int>(max_string_length));
    return field;
}

} // namespace setdesk
