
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
			["encoding"] = "csv",
			["data"] = "key,count,buyout,minBid,timeLeft\n174188:239,1,449,430,3\n187137:8,1,27,22,2\n116105,20,24683,17236,1\n147078,1,12623,9470,3\n29511:1240,1,443233235,424649073,4\n79586:1000,1,4976,4045,3\n106650,1,14328,8607,3\n48642,1,3546944,3045414,3\n52052,1,5408014,3719804,1\n",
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
			["encoding"] = "csv",
			["data"] = "key,count,buyout,minBid,timeLeft\n195032,1,285385,183770,1\n22310:1019,1,0,8936815,2\n76608:329,1,963748,784690,4\n201039,200,99408,92265,4\n112020,1,373190715,309469802,3\n111006:1118,1,0,100,2\n130735,100,8839400,6056329,4\n170294:16,1,25,15,1\n201202,1,13121,8374,1\n",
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
			["encoding"] = "csv",
			["data"] = "key,count,buyout,minBid,timeLeft\n23818,1,2809553,2661593,3\n161942,1,144911,106343,4\n96892:414,1,11076,9057,1\n195234:430,1,6150057,4290456,4\n82246:828,1,2337,1771,4\n82559:433,1,415051,296856,1\n65712,1,379538718,260776269,4\n107059,5,1993,1400,1\n16770:115,1,4001628,3284164,4\n",
		}, -- [3]
	},
	["addon"] = "1.4.2",
}
QuorvantileDB = {
	["profileKeys"] = {
		["Aster - Mirewood"] = "Default",
	},
}
