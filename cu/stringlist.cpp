// Utility library: C_CUStringList.
#include "cu/stringlist.h"

namespace {

// Keeps an ordered list of copied texts, each in its own heap item held by m_list. SeekHead or
// SeekTail places the list's one cursor and GetNext or GetPrev moves it, so nested walks over the
// same list disturb each other. Null from these calls means no item and ends a walk; an empty text
// is a valid pointer.
const char* TextOf(const C_CUStringList::_String* item) {
    return item != nullptr ? item->text.c_str() : nullptr;
}

} // namespace

C_CUStringList::C_CUStringList(I_CUStringList* list) {
    Append(list);
}

C_CUStringList::C_CUStringList(const C_CUStringList& other) : I_CUStringList() {
    // Copies item by item, so each copy belongs to this list and both can be destroyed
    // independently.
    for (const _String* item : other.m_list.ItemArray())
        Add(item->text.c_str());
    m_separator = other.m_separator;
}

C_CUStringList& C_CUStringList::operator=(const C_CUStringList& other) {
    // Clearing first would destroy the very texts to be copied in a self-assignment.
    if (this != &other) {
        Clear();
        for (const _String* item : other.m_list.ItemArray())
            Add(item->text.c_str());
        m_separator = other.m_separator;
    }
    return *this;
}

C_CUStringList::~C_CUStringList() {
    Clear();
}

std::int32_t C_CUStringList::GetCount() {
    return m_list.GetCount();
}
void C_CUStringList::SeekHead() {
    m_list.SeekHead();
}
void C_CUStringList::SeekTail() {
    m_list.SeekTail();
}
const char* C_CUStringList::GetNext() {
    return TextOf(m_list.GetNext());
}
const char* C_CUStringList::GetPrev() {
    return TextOf(m_list.GetPrev());
}
const char* C_CUStringList::GetAt(std::int32_t index) {
    return TextOf(m_list.GetAt(index));
}

C_CUStringList::_String* C_CUStringList::NewItem(const char* text) {
    auto* item = new _String;
    item->text = text != nullptr ? text : "";
    item->owner = this;
    return item;
}

std::int32_t C_CUStringList::Add(const char* text) {
    m_list.AddItem(NewItem(text));
    return 1;
}

void C_CUStringList::Append(I_CUStringList* list) {
    // Walking this list while adding to it would keep meeting the new items and never end.
    if (list == nullptr || list == this)
        return;
    list->SeekHead();
    for (const char* text = list->GetNext(); text != nullptr; text = list->GetNext())
        Add(text);
}

C_CUStringList& C_CUStringList::Assign(I_CUStringList* list) {
    if (list == this)
        return *this;
    Clear();
    Append(list);
    return *this;
}

std::int32_t C_CUStringList::InsertAt(std::int32_t index, const char* text) {
    _String* item = NewItem(text);
    if (!m_list.InsertItem(index, item)) {
        // A refused item was not taken over by the list, so it is freed here.
        delete item;
        return 0;
    }
    return 1;
}

std::int32_t C_CUStringList::RemoveAt(std::int32_t index) {
    _String* item = m_list.TakeItem(index);
    if (item == nullptr)
        return 0;
    delete item;
    return 1;
}

void C_CUStringList::Clear() {
    for (_String* item : m_list.TakeAllItems())
        delete item;
}
