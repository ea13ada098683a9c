// Keeps the program's library non-empty until its first module lands.
namespace memwarden {}
