// Utility library: the list templates. I_CUList is the pure list interface; C_CUCustomList
// keeps item pointers in order with a cursor and stamps items with identifiers; C_CUList is the
// concrete list. Items must have an `id` member (std::int32_t).
#pragma once

#include "cu/uniqueid.h"

#include <cstdint>
#include <vector>

// Carries the reference count of a list (1 after construction).
class C_CUItem {
  public:
    C_CUItem() = default;

  protected:
    std::int32_t m_refCount = 1;
};

template <class Item> class I_CUList {
  public:
    virtual std::int32_t GetCount() = 0;
    virtual void SeekHead() = 0;
    virtual void SeekTail() = 0;
    virtual Item* GetNext() = 0;
    virtual Item* GetPrev() = 0;
    virtual Item* GetAt(std::int32_t index) = 0;
    virtual Item* FindById(std::int32_t id) = 0;
    virtual std::int32_t AddRef() = 0;
    // New count; at 0 or below the list deletes itself (only for lists created with new).
    virtual std::int32_t Release() = 0;

  protected:
    ~I_CUList() = default;
};

// Interface: the list interface implemented; Item: the item type handed out; StoredItem: the
// type the list deletes when it owns its items; OwnsItems: whether it does (0 for string lists,
// whose owner deletes the items).
template <class Interface, class Item, class StoredItem, int OwnsItems>
class C_CUCustomList : public Interface, public C_CUItem {
  public:
    C_CUCustomList() = default;
    C_CUCustomList(const C_CUCustomList&) = delete;
    C_CUCustomList& operator=(const C_CUCustomList&) = delete;
    virtual ~C_CUCustomList() {
        if (m_ownsItems)
            for (Item* item : m_items)
                delete static_cast<StoredItem*>(item);
    }

    std::int32_t GetCount() override { return static_cast<std::int32_t>(m_items.size()); }
    void SeekHead() override { m_cursor = -1; }
    void SeekTail() override { m_cursor = GetCount(); }
    // At the end the cursor stays on the last item; at the start on the first.
    Item* GetNext() override {
        if (m_cursor + 1 < GetCount())
            return m_items[static_cast<std::size_t>(++m_cursor)];
        return nullptr;
    }
    Item* GetPrev() override {
        if (m_cursor > 0 && m_cursor <= GetCount())
            return m_items[static_cast<std::size_t>(--m_cursor)];
        return nullptr;
    }
    Item* GetAt(std::int32_t index) override {
        if (index < 0 || index >= GetCount())
            return nullptr;
        return m_items[static_cast<std::size_t>(index)];
    }
    Item* FindById(std::int32_t id) override {
        for (Item* item : m_items)
            if (item->id == id)
                return item;
        return nullptr;
    }
    std::int32_t AddRef() override { return ++m_refCount; }
    std::int32_t Release() override {
        const std::int32_t count = --m_refCount;
        if (count <= 0)
            delete this;
        return count;
    }

    // For the owner of the items. Adding stamps the item with a fresh identifier.
    void AddItem(Item* item) {
        m_items.push_back(item);
        item->id = m_ids.NewId();
    }
    // Inserts before index; index equal to the count only on an empty list. False: not taken.
    bool InsertItem(std::int32_t index, Item* item) {
        if (m_items.empty() && index == 0) {
            AddItem(item);
            return true;
        }
        if (index < 0 || index >= GetCount())
            return false;
        m_items.insert(m_items.begin() + index, item);
        item->id = m_ids.NewId();
        if (m_cursor >= index)
            ++m_cursor; // keeps designating the same item
        return true;
    }
    // Takes the item out of the list and releases its identifier; null when index is out of
    // range. The cursor moves to the tail when it no longer designates an item.
    Item* TakeItem(std::int32_t index) {
        if (index < 0 || index >= GetCount())
            return nullptr;
        Item* item = m_items[static_cast<std::size_t>(index)];
        m_items.erase(m_items.begin() + index);
        m_ids.ReleaseId(item->id);
        if (m_cursor >= GetCount())
            SeekTail();
        return item;
    }
    // Takes every item out; identifiers start at 1 again.
    std::vector<Item*> TakeAllItems() {
        std::vector<Item*> items;
        items.swap(m_items);
        m_ids.Reset();
        m_cursor = -1;
        return items;
    }
    // The item array in list order (sorting reorders it in place).
    std::vector<Item*>& ItemArray() { return m_items; }
    const std::vector<Item*>& ItemArray() const { return m_items; }

  protected:
    std::int32_t m_ownsItems = OwnsItems;
    std::vector<Item*> m_items;
    std::int32_t m_cursor = 0; // -1: before the first item; count: after the last
    C_UniqueIDGenerator m_ids;
};

template <class Item, class StoredItem, int OwnsItems>
class C_CUList : public C_CUCustomList<I_CUList<Item>, Item, StoredItem, OwnsItems> {
  public:
    C_CUList() = default;
    virtual ~C_CUList() = default;
};
