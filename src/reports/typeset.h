// What the typeset quote and cost estimate share: record values as the document takes them,
// and the company's logo from the data folder.
#pragma once

#include <string>

#include "data/types.h"
#include "platform/picture/picture.h"
#include "platform/printer/document.h"

namespace tv::reports {

// A text field's characters without their padding.
std::string fieldText(const VarRef& v);
// A field as the character stream shows it through `p` (numbers exactly as a report line
// fills them).
std::string shownField(const VarRef& v, const pic::Picture& p);

// The logo of company `company` (its number as on file) into `doc`: the data folder's regular
// file LOGO-<number>.png, else LOGO.png; none when neither is there.  A number that cannot be
// part of a file name (a slash, a control character ...) has no file of its own.
void readLogo(printer::Document& doc, const std::string& company);

}  // namespace tv::reports
