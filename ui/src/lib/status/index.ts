export { checkRegion, isRestricted, isTrouble, kStatusSlice, readStatus, useStatus, type Corretora, type Estado, type Nivel, type Regiao, type StatusView } from './status-api';
export { ExchangeBadge, ExchangeBanner, ExchangeIndicator, RegionIndicator, resetRegionDialogRun, type RegionIndicatorProps } from './status-indicators';
export { estadoText, exchangeLines, kEstadoColors, placeName, regionLabel, regionLongText } from './status-texts';
