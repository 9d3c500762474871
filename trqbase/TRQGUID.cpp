/*
 * Gives the identifier its zero state, assignment and ordering; equality and order both go through
 * fieldsOf, so they cannot disagree.
 */
#include "TRQGUID.h"

#include <cstring>
#include <tuple>

namespace {

// Tuples compare from the left and the first difference decides: with equal Data1, a Data2 of 1
// sorts before 2 whatever follows.
auto fieldsOf(const TRQGUID& g) {
    return std::make_tuple(g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                           g.Data4[5], g.Data4[6], g.Data4[7]);
}

}  // namespace

TRQGUID::TRQGUID() : Data1(0), Data2(0), Data3(0), Data4{} {}

TRQGUID& TRQGUID::operator=(const TRQGUID& other) {
    Data1 = other.Data1;
    Data2 = other.Data2;
    Data3 = other.Data3;
    std::memcpy(Data4, other.Data4, sizeof Data4);
    return *this;
}

bool TRQGUID::operator==(const TRQGUID& other) const { return fieldsOf(*this) == fieldsOf(other); }

bool TRQGUID::operator!=(const TRQGUID& other) const { return !(*this == other); }

bool TRQGUID::operator<(const TRQGUID& other) const { return fieldsOf(*this) < fieldsOf(other); }

bool TRQGUID::operator>(const TRQGUID& other) const { return other < *this; }
