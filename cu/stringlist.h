// Utility library: I_CUStringList and C_CUStringList, the ordered list of texts through which
// every set of names passes (host file lists, search folders, numbered profile values).
#pragma once

#include "cu/list.h"

#include <cstdint>
#include <string>

// Texts are terminated byte strings owned by the list; a returned pointer stays valid until its
// item is removed or the list is cleared or destroyed.
class I_CUStringList {
  public:
    virtual std::int32_t GetCount() = 0;
    virtual void SeekHead() = 0;
    virtual void SeekTail() = 0;
    virtual const char* GetNext() = 0;                 // null at the end
    virtual const char* GetPrev() = 0;                 // null at the start
    virtual const char* GetAt(std::int32_t index) = 0; // null out of range
    virtual std::int32_t Add(const char* text) = 0;    // a null text adds an empty one; 1
    // Appends copies of every text of another list (not this one), in its order; the source's
    // cursor ends on its last item.
    virtual void Append(I_CUStringList* list) = 0;

  protected:
    ~I_CUStringList() = default;
};

class C_CUStringList : public I_CUStringList {
  public:
    struct _String {
        std::int32_t id = 0;
        std::string text;
        C_CUStringList* owner = nullptr;
    };
    using ItemList = C_CUList<_String, _String, 0>;

    C_CUStringList() = default;
    explicit C_CUStringList(I_CUStringList* list);
    C_CUStringList(const C_CUStringList& other);
    C_CUStringList& operator=(const C_CUStringList& other);
    virtual ~C_CUStringList();

    std::int32_t GetCount() override;
    void SeekHead() override;
    void SeekTail() override;
    const char* GetNext() override;
    const char* GetPrev() override;
    const char* GetAt(std::int32_t index) override;
    std::int32_t Add(const char* text) override;
    void Append(I_CUStringList* list) override;

    C_CUStringList& Assign(I_CUStringList* list); // Clear, then Append
    // Before the item at index (or as the first item of an empty list); 0 when index is out of
    // range, so inserting at the count of a non-empty list fails.
    std::int32_t InsertAt(std::int32_t index, const char* text);
    std::int32_t RemoveAt(std::int32_t index); // 0 when index is out of range
    void Clear();                              // identifiers start at 1 again

    // Sorting in place by the whole text or by the tail from the last separator on; ascending is
    // a truth value. The tail sorts store the separator; an item without it sorts by the empty
    // tail. Equal keys keep no defined order. Defined in cu/listsort.cpp.
    void Sort(int ascending);
    void SortNoCase(int ascending);
    void SortByTail(char separator, int ascending);
    void SortByTailNoCase(char separator, int ascending);

    // Separator for the sorts that order by the text after it; 0 after construction.
    char Separator() const { return m_separator; }
    void SetSeparator(char separator) { m_separator = separator; }

    // The items themselves, for code that reorders or inspects them (sorting, identifiers).
    ItemList& Items() { return m_list; }

  private:
    _String* NewItem(const char* text);

    ItemList m_list;
    char m_separator = 0;
};
