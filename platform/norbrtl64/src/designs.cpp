// Read-only design snapshots and store information.
#include "runtime.h"
#include "sqlite_db.h"

using namespace norbrtl;

// Only read mode is accepted. The store is looked up under the session lock. The design and store
// name are copied into a new DesignState, so the returned handle does not depend on the store
// staying open.
KVO_API int VykGetBaseDesign(const char* store, int mode, VykDesign* design) {
  if (store == nullptr || design == nullptr) return setStatus(VYK_ERR_ARGUMENT);
  if (mode != VYK_MODE_READ) return setStatus(VYK_ERR_MODE);
  std::shared_ptr<StoreHandle> handle;
  {
    std::lock_guard<std::mutex> guard(sessionLock());
    int status = sessionStore(store, handle);
    // A status that passes odd() counts as success; any other status becomes the call's result.
    if (!odd(status)) return setStatus(status);
  }
  auto state = std::make_shared<DesignState>();
  state->design = handle->design;
  state->store = handle->name;
  *design = designHandles().add(state);
  return setStatus(VYK_OK);
}

KVO_API int VykCloseBaseDesign(VykDesign* design) {
  if (design == nullptr) return setStatus(VYK_ERR_ARGUMENT);
  // The caller's handle is set to null only after it is removed successfully.
  if (!designHandles().remove(*design)) return setStatus(VYK_ERR_HANDLE);
  *design = nullptr;
  return setStatus(VYK_OK);
}

KVO_API int VykGetBaseProperty(VykDesign design, int property, int* value) {
  if (value == nullptr) return setStatus(VYK_ERR_ARGUMENT);
  auto state = designHandles().get(design);
  if (!state) return setStatus(VYK_ERR_HANDLE);
  // Following Design::property, only unset numbers of 0 or below fail here.
  if (!state->design.property(property, *value)) return setStatus(VYK_ERR_INFO_ITEM);
  return setStatus(VYK_OK);
}

KVO_API int VykGetBaseField(VykDesign design, const char* name, VykField* field) {
  if (name == nullptr || field == nullptr) return setStatus(VYK_ERR_ARGUMENT);
  auto state = designHandles().get(design);
  if (!state) return setStatus(VYK_ERR_HANDLE);
  // The name match ignores case. The FieldState copies the definition, so the field handle stays
  // valid after its design handle is closed.
  const FieldDef* def = state->design.byName(name);
  if (def == nullptr) return setStatus(VYK_ERR_NO_FIELD);
  auto f = std::make_shared<FieldState>();
  f->def = *def;
  *field = fieldHandles().add(f);
  return setStatus(VYK_OK);
}

KVO_API int VykCloseBaseField(VykField* field) {
  if (field == nullptr) return setStatus(VYK_ERR_ARGUMENT);
  if (!fieldHandles().remove(*field)) return setStatus(VYK_ERR_HANDLE);
  *field = nullptr;
  return setStatus(VYK_OK);
}

KVO_API int VykGetFieldProperty(VykField field, int property, int* value) {
  if (value == nullptr) return setStatus(VYK_ERR_ARGUMENT);
  auto f = fieldHandles().get(field);
  if (!f) return setStatus(VYK_ERR_HANDLE);
  // Four properties can be read: type, number, flags and the indexed mark. Any other gives
  // VYK_ERR_INFO_ITEM.
  switch (property) {
    case VYK_FIELD_PROP_TYPE:
      *value = f->def.type;
      break;
    case VYK_FIELD_PROP_NUMBER:
      *value = f->def.number;
      break;
    case VYK_FIELD_PROP_FLAGS:
      *value = f->def.flags;
      break;
    case VYK_FIELD_PROP_INDEXED:
      *value = f->def.indexed;
      break;
    default:
      return setStatus(VYK_ERR_INFO_ITEM);
  }
  return setStatus(VYK_OK);
}

// Item 1 is the store name, 2 the record count, 3 the record-name field's number and name, and 4
// the field count. value may be null, and copyOut handles buffer and length.
KVO_API int VykBaseInfo(const char* store, int item, char* buffer, int* length, int* value) {
  if (store == nullptr) return setStatus(VYK_ERR_ARGUMENT);
  std::shared_ptr<StoreHandle> handle;
  {
    std::lock_guard<std::mutex> guard(sessionLock());
    int status = sessionStore(store, handle);
    if (!odd(status)) return setStatus(status);
  }
  const Design& design = handle->design;
  switch (item) {
    case 1:
      if (value != nullptr) *value = 0;
      return setStatus(copyOut(handle->name, buffer, length));
    case 2: {
      // The store's lock is held because the count query runs on the store's shared connection.
      std::lock_guard<std::mutex> guard(handle->lock);
      Statement count(handle->db, "SELECT count(*) FROM records");
      if (count.step() != SQLITE_ROW) return setStatus(VYK_ERR_STORE_IO);
      if (value != nullptr) *value = static_cast<int>(count.integer(0));
      return setStatus(VYK_OK);
    }
    case 3: {
      const FieldDef* f = design.byNumber(design.nameField);
      // This happens when the design's nameField matches no field, for example a loaded design
      // that lacks property 3.
      if (f == nullptr) return setStatus(VYK_ERR_DESIGN);
      if (value != nullptr) *value = f->number;
      return setStatus(copyOut(f->name, buffer, length));
    }
    case 4:
      if (value != nullptr) *value = static_cast<int>(design.fields.size());
      return setStatus(VYK_OK);
    default:
      return setStatus(VYK_ERR_INFO_ITEM);
  }
}
