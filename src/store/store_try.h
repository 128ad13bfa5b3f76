#pragma once
// Early return of a store error, for the operations built of many statements.
#include "store/metadata_db.h"

#define STORE_CAT_INNER(a, b) a##b
#define STORE_CAT(a, b) STORE_CAT_INNER(a, b)

// Evaluates a StoreResult/StoreStatus and returns its error from the enclosing function.
#define STORE_TRY(expr) STORE_TRY_NAMED(STORE_CAT(store_try_, __COUNTER__), expr)
#define STORE_TRY_NAMED(name, expr)            \
  do {                                         \
    auto&& name = (expr);                      \
    if (!name) return std::move(name).error(); \
  } while (false)

// Declares `var` as the value of a StoreResult, or returns its error.
#define STORE_ASSIGN(var, expr) STORE_ASSIGN_NAMED(STORE_CAT(store_assign_, __COUNTER__), var, expr)
#define STORE_ASSIGN_NAMED(name, var, expr)  \
  auto name = (expr);                        \
  if (!name) return std::move(name).error(); \
  auto var = std::move(*name)
