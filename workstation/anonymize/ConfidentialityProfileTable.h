// The rows of the Basic Application Level Confidentiality Profile (DICOM PS3.15 Annex E,
// Table E.1-1) and the free-text attributes this system keeps on purpose.
#pragma once

#include <QtGlobal>

// The basic profile's action codes: X remove, Z empty, D dummy value, U new UID; the combined
// codes let the de-identifier choose (this system empties where emptying is allowed, since an
// empty element keeps a type 2 attribute present and carries nothing).
enum class ProfileAction : quint8 {
    Remove,
    Empty,
    Dummy,
    Uid,
    RemoveOrEmpty,
    RemoveOrDummy,
    EmptyOrDummy,
    RemoveOrEmptyOrDummy,
    RemoveOrEmptyOrUid,
};

struct ProfileRow {
    quint32 tag; // group << 16 | element
    ProfileAction action;
};

// The table's row for a tag, or null when the table does not list it.
const ProfileRow* findProfileRow(quint32 tag);
const ProfileRow* profileRowsBegin();
const ProfileRow* profileRowsEnd();

// Free-text attributes (LO, SH, LT, ST, UT, UC, UR, AE, UN) outside the table that carry no
// person, place or device identity and that reading and labelling the images need: coded
// concepts, equipment make and model, acquisition technique names, display explanations and the
// de-identification record itself. Every other free-text attribute outside the table is emptied.
struct KeptAttribute {
    quint32 tag;
    const char* name;
};
const KeptAttribute* keptTextBegin();
const KeptAttribute* keptTextEnd();
bool isKeptText(quint32 tag);
