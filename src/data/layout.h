// Record layouts: a record is described once, as a table of its fields (name and member) in
// the order they lie in the record's byte image.  Each field's type, width and offset follow
// from the member's type and the fields before it; the record length, the run-time field
// descriptions that the store writes into file headers and the byte images (records.cpp)
// all come from the same table.
//
//   inline constexpr Layout kProductLayout{
//       col("QTP:NUMBER", &ProductRec::NUMBER),  // STRING(15) at 0
//       col("QTP:COST", &ProductRec::COST),      // REAL at 15
//   };
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "data/file_desc.h"
#include "data/types.h"

namespace tv {

// How a member type lies in a record image.
template <class T>
struct Stored;  // no other member types are stored
template <std::size_t N>
struct Stored<Str<N>> {
    static constexpr FieldType type = FieldType::String;
    static constexpr std::uint16_t width = N, digits = 0;
};
template <>
struct Stored<std::int16_t> {
    static constexpr FieldType type = FieldType::Short;
    static constexpr std::uint16_t width = 2, digits = 0;
};
template <>
struct Stored<std::int32_t> {
    static constexpr FieldType type = FieldType::Long;
    static constexpr std::uint16_t width = 4, digits = 0;
};
template <>
struct Stored<double> {
    static constexpr FieldType type = FieldType::Real;
    static constexpr std::uint16_t width = 8, digits = 0;
};
template <int D>
struct Stored<Decimal<D>> {
    static constexpr FieldType type = FieldType::Decimal;
    static constexpr std::uint16_t width = Decimal<D>::width, digits = D;
};

// A row of a layout table: the field's name in file headers and the member that holds it.
template <class Rec, class T>
struct Column {
    const char* name;
    T Rec::*member;
};
template <class Rec, class T>
constexpr Column<Rec, T> col(const char* name, T Rec::*member) {
    return {name, member};
}

template <class Rec, class... T>
struct Layout {
    using Record = Rec;
    static constexpr std::size_t count = sizeof...(T);
    static constexpr std::uint16_t length = (0 + ... + Stored<T>::width);
    // Each field starts where the one before it ends.
    static constexpr std::array<std::uint16_t, count> offsets = [] {
        std::array<std::uint16_t, count> o{};
        std::uint16_t at = 0;
        std::size_t i = 0;
        ((o[i++] = at, at = static_cast<std::uint16_t>(at + Stored<T>::width)), ...);
        return o;
    }();

    std::tuple<Column<Rec, T>...> columns;

    constexpr explicit Layout(Column<Rec, T>... c) : columns(c...) {}

    // The run-time descriptions of the fields, in image order.
    constexpr std::array<FieldDesc, count> fields() const {
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return std::array<FieldDesc, count>{FieldDesc{std::get<I>(columns).name,
                                                          Stored<T>::type, offsets[I],
                                                          Stored<T>::width, Stored<T>::digits}...};
        }
        (std::index_sequence_for<T...>{});
    }

    // The index of the field that `member` holds; a member the table does not list does not
    // compile where a constant is needed.
    template <class M>
    constexpr std::uint8_t indexOf(M Rec::*member) const {
        int found = -1;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((found = found < 0 && same(std::get<I>(columns).member, member) ? int{I} : found),
             ...);
        }
        (std::index_sequence_for<T...>{});
        if (found < 0) throw "the member is not in the layout";
        return static_cast<std::uint8_t>(found);
    }

  private:
    template <class A, class B>
    static constexpr bool same(A Rec::*a, B Rec::*b) {
        if constexpr (std::is_same_v<A, B>)
            return a == b;
        else
            return false;
    }
};

}  // namespace tv
