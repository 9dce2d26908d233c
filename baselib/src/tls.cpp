/*
 * Wraps POSIX thread-specific keys as numeric TLS indices. Create yields a key cast to uint32_t,
 * and set and get pass that index back as a pthread_key_t. The create, delete and set calls copy a
 * failing code into errno.
 */
#include "baselib/threads.h"

#include <pthread.h>

#include <cerrno>

int KvoCreateTLS(uint32_t* index) {
  if (index == nullptr) {
    errno = EINVAL;
    return EINVAL;
  }
  pthread_key_t key;
  int rc = pthread_key_create(&key, nullptr);
  *index = rc == 0 ? static_cast<uint32_t>(key) : 0xFFFFFFFFu;
  if (rc != 0) errno = rc;
  return rc;
}

int KvoDeleteTLS(uint32_t index) {
  int rc = pthread_key_delete(static_cast<pthread_key_t>(index));
  if (rc != 0) errno = rc;
  return rc;
}

int KvoSetTLSValue(uint32_t index, void* value) {
  int rc = pthread_setspecific(static_cast<pthread_key_t>(index), value);
  if (rc != 0) errno = rc;
  // Unlike the other wrappers, success is reported as 1 and failure as 0, not as an error code.
  return rc == 0 ? 1 : 0;
}

void* KvoGetTLSValue(uint32_t index) {
  return pthread_getspecific(static_cast<pthread_key_t>(index));
}
