// The headless renderer's virtual clock and sync schedule.
#pragma once
