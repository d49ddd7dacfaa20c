// Generators of the default content: the module and the pictures.
#pragma once
