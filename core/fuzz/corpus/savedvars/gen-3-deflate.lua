
QuorvantileExport = {
	["format"] = 2,
	["written"] = 1765880800,
	["settings"] = {
		["note"] = "tab\009here, \"quoted\", back\\slash\nsecond line\r\001\1279",
		["scale"] = 0.875,
		["minimap"] = {
			["hide"] = false,
			["angle"] = -12.5,
		},
		["realms"] = {
			"Mirewood", -- [1]
			"Stonebay", -- [2]
			"Emberfall", -- [3]
			"Hollowmere", -- [4]
			"Kestrel", -- [5]
		},
	},
	["scans"] = {
		{
			["id"] = "1765870000-733366",
			["kind"] = "full",
			["market"] = "TW-Stonebay-Alliance",
			["region"] = "TW",
			["regionID"] = 4,
			["realm"] = "Stonebay",
			["realmID"] = 1648,
			["faction"] = "Alliance",
			["time"] = 1765870000,
			["duration"] = 14.25,
			["auctions"] = 9,
			["version"] = "11.0.7",
			["build"] = 58238,
			["interface"] = 110007,
			["encoding"] = "deflate+base64",
			["data"] = "HY47bsNADET7PQsLfoafVZk6p0iiAIJhu5EK395cAwQIPs4Medtf9Pu8Hif9XK/nddL9eHwdf3Qe9/17/z+HJKRqU5skBEyCMdmQSrHcqqEmqZIOkRB2UiZFlJGkWpAMQXIuoWio0eyxA3S6yCYK/uSaWpcT2ovJaYSR0ys2Yf5IZgaB4es4R/iC0r6iCs6mqIA2NEdMgKzFkO7DlX1tHFy8SMosRv/2Bg==",
		}, -- [1]
		{
			["id"] = "1765873600-585947",
			["kind"] = "full",
			["market"] = "US-Hollowmere-Alliance",
			["region"] = "US",
			["regionID"] = 1,
			["realm"] = "Hollowmere",
			["realmID"] = 1316,
			["faction"] = "Alliance",
			["time"] = 1765873600,
			["duration"] = 14.25,
			["auctions"] = 9,
			["version"] = "11.0.7",
			["build"] = 58238,
			["interface"] = 110007,
			["encoding"] = "deflate+base64",
			["data"] = "HU8xksNACOv9FhUCdllwmTqvuIsz48kkaewivw+bipEEknhsH/y/z9eBv/PzPg8899dlv+HYn9t1ux+LZKcpBBrdokPCxiBkUTXhKpQskYg0D+nQZbgzVtPJp9togRHNk2iLUmgJJZHZGEhV7yWIKLVsYcMkOcrJmHUVVFjJQvpaI35phSpJjMP6D0RY+RHO7jO6HAc12yo+u9dSn505Y4oQExXUK63YLw==",
		}, -- [2]
		{
			["id"] = "1765877200-683979",
			["kind"] = "full",
			["market"] = "EU-Mirewood-Horde",
			["region"] = "EU",
			["regionID"] = 3,
			["realm"] = "Mirewood",
			["realmID"] = 360,
			["faction"] = "Horde",
			["time"] = 1765877200,
			["duration"] = 14.25,
			["auctions"] = 9,
			["version"] = "11.0.7",
			["build"] = 58238,
			["interface"] = 110007,
			["encoding"] = "deflate+base64",
			["data"] = "HY47bsNADET7PQsLDr9LlalziiQKIBi2G6nw7c11RWAGj29u+4t+n9fjpJ/r9bxOuh+Pr+OPzuO+f+//5xCdmASSyeWuJBHwUtKBQJl0BbNCHw41JRsVs2Qz2OrAGVTsSRgoF7XNlLvpN7xik2LzaG6KWGxTPjrVJjLxyd2rKe3cmvKu29EMRnhibdAs15k9VYIzQ6KabDl7kROqJ8OY14rI5A3w9Y4Z0UKVaQhr5A0=",
		}, -- [3]
	},
	["addon"] = "1.4.2",
}
QuorvantileDB = {
	["profileKeys"] = {
		["Aster - Mirewood"] = "Default",
	},
}
