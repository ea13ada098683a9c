#pragma once
// A value or one English error text naming the object: the way every fallible
// operation of the library reports failure.
#include <string>
#include <utility>
#include <variant>

namespace memwarden {

struct Error {
    std::string message;
};

template <class T>
class Result {
public:
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(data_); }
    const T& value() const& { return std::get<0>(data_); }
    T&& value() && { return std::get<0>(std::move(data_)); }
    const std::string& error() const { return std::get<1>(data_).message; }

private:
    std::variant<T, Error> data_;
};

// For operations whose success carries no value.
struct Done {};
using Status = Result<Done>;

}  // namespace memwarden
