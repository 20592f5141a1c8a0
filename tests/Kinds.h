// Every controller kind of the model as a GoogleTest type list, from the
// kinds' table, so that a typed suite covers a kind as soon as it has its
// line (Inventory/Ucd9012ControllerKinds.def).
#pragma once

#include <Inventory/Ucd9012Controller.h>

#include <gtest/gtest.h>

#include <tuple>
#include <utility>

namespace testsupport {

namespace detail {
template <class T> struct TypesOf;
template <class... K> struct TypesOf<std::tuple<K...>> { using type = ::testing::Types<K...>; };
// clang-format off
using KindTuple = decltype(std::tuple_cat(std::tuple<>()
#define PELMORA_KIND(Kind, kInDirectory) , std::declval<std::tuple<Inventory::Kind>>()
#include <Inventory/Ucd9012ControllerKinds.def>
));
// clang-format on
} // namespace detail

using ControllerKinds = detail::TypesOf<detail::KindTuple>::type;

} // namespace testsupport
