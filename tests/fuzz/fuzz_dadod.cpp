// libFuzzer target: the library against an independent model of its rules.
// Any difference aborts, and so does any undefined behaviour.

#include "atoi_model.hpp"
#include "dadod.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	const std::string text(reinterpret_cast<const char *>(data), size);
	const std::string_view upto_zero(text.c_str());
	if (zo_atoi(text.c_str()) != testing_support::model_atoi(upto_zero))
		std::abort();
	if (zo_strlen(text.c_str()) != upto_zero.size())
		std::abort();
	// Each byte both as a plain char, which may be negative, and as unsigned.
	for (std::size_t i = 0; i < size; i++) {
		const int as_char = static_cast<signed char>(data[i]);
		const int as_byte = data[i];
		if (zo_isdigit(as_char) != (as_char >= '0' && as_char <= '9' ? 1 : 0) ||
		    zo_isdigit(as_byte) != (as_byte >= '0' && as_byte <= '9' ? 1 : 0))
			std::abort();
	}
	return 0;
}
