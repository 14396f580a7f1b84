// The record form cycle: the one entry loop that every record form runs.  A form declares its
// screen and a FormSpec (file, key variable, the checks of its other fields) and calls
// runForm; the cycle does the rest:
//
//   - GLO.ACTION in: 1 add, 2 change, 3 delete; out: 0 once the record is written, unchanged
//     when the user left (Esc back to field 1, Ctrl-Esc anywhere) or the write failed;
//   - the message line shows GLO.MESSAGE centred, "Record will be Added" and the like;
//   - a blank key (zero for a number) or a key that belongs to another record keeps the user
//     in the key field;
//   - a deletion shows the record and waits on the confirm field for Enter;
//   - a change or deletion writes only the record as the form read it (store::expectVersion):
//     refused because another program changed the record since (error 50), the stop box
//     shows the message as for any failed write, and then the form reads the record again,
//     shows it and takes the user back to the key field (the confirm field of a deletion);
//     a record that can no longer be read ends the form as a failed write does.
//
// The screen must have, in this order: field 1, an entry field without picture; the record's
// entry fields, the key field first; the write field, an entry field without picture; and last
// the confirm field, a pause field at the write field's place.  The cycle finds the key field
// and the checked fields by their variables, the write and confirm fields as the last two.  A
// field without a picture that a rule checks names the variable it stands for with use().
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "data/records.h"
#include "data/types.h"
#include "frame/procedure.h"
#include "platform/screen/screen.h"

namespace tv {

enum class Rule : std::uint8_t {
    NotBlank,  // a string that is all blanks is refused
    NotZero,   // a number equal to zero is refused
    Own,       // the form's own handler decides
};

// The check of one field other than the key, the field whose variable is `var`.  A refused
// value beeps and puts the user back in the field.
struct FieldRule {
    VarRef var;  // NotBlank, NotZero: also the variable tested
    Rule rule;
    Next (*own)() = nullptr;  // Own
};

struct FormSpec {
    const screen::ScreenDef& screen;
    FileId file;
    VarRef key;  // the key field's variable
    std::span<const FieldRule> rules{};
    // A deletion confirmed with Enter, just before the write field deletes the record.
    void (*confirmed)() = nullptr;
    // The file that `confirmed` writes (a quote's items), if any.  On a database server its
    // writes and the deletion are one transaction: a deletion refused because another program
    // changed the record leaves that file as it was.
    std::optional<FileId> confirmedWrites{};
    // Before every ACCEPT, after the message line: what the form shows besides its fields.
    void (*beforeAccept)() = nullptr;
    int messageVar = 1;  // the screen variable that holds the message line
};

// Runs the form of `form` on the record buffer of its file.
void runForm(const FormSpec& form);

// Runs `table` in lookup mode (GLO.ACTION 4) and gives GLO.ACTION back its value.  True when
// the user picked a record; picked or not, the table leaves a record in its buffer.
bool lookupInTable(void (*table)());

// The number of the field of the running form whose variable is `var`.
int formField(const VarRef& var);

// For a field whose value is picked from a table when it is not on file, the field of `into`
// on the running form: runs `table` in lookup mode, then `into` takes `picked` (the picked
// record's value or, without a pick, whatever the table left in its buffer) and the field is
// shown again.  Without a pick the user goes back to the field and the pass ends there
// (Next::Again), as after Enter: a pass made with Ctrl-Enter never goes on to write a value
// the user did not choose.
Next pickFromTable(void (*table)(), const VarRef& into, const VarRef& picked);

// `s` without its outer blanks, centred in `width` characters (the extra blank goes right).
std::string centred(std::string_view s, std::size_t width);

}  // namespace tv
