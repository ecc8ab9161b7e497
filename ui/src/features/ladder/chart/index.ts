export { LadderChart, kChartHeaderHeight, type LadderChartProps } from './ladder-chart';
